/*
 * Builds an attachment only after the file passes a fixed chain of checks. The URL must be a file
 * URL with an absolute path, and it must open and stat as a regular file. A media type must come
 * from the type hint or else the extension, the size must lie between one byte and the kind's
 * limit, and the leading bytes must match some format of that kind. The first failing check
 * returns through fail, which yields null and, when asked, an error record carrying the
 * UNErrorDomain code, a failure reason and the URL. One open descriptor serves fstat and the read,
 * so every later check looks at the file that was opened.
 */
#include "platform/notifications/UNNotificationAttachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/core/FileDescriptor.h"
#include "platform/core/Format.h"
#include "platform/notifications/UNError.h"
#include "platform/notifications/internal/MediaTypes.h"

namespace ox {

namespace {

using namespace notifications_internal;

// Each of the four codes maps to the description its record carries. The text after the switch
// covers values outside the enumerators, which the enum's int64 underlying type admits.
std::string_view descriptionForCode(UNErrorCode code) {
    switch (code) {
        case UNErrorCodeAttachmentInvalidURL: return "Invalid attachment file URL";
        case UNErrorCodeAttachmentUnrecognizedType: return "Unrecognized attachment file type";
        case UNErrorCodeAttachmentInvalidFileSize: return "Invalid attachment file size";
        case UNErrorCodeAttachmentCorrupt: return "Attachment file is corrupt";
    }
    return "Invalid attachment";
}

// Wraps an errno value as the underlying record of a system-call failure, with strerror's text for
// that value as its description.
ErrorRef posixError(int code) {
    return Error::make(std::string(NSPOSIXErrorDomain), code,
                       Dictionary{{std::string(NSLocalizedDescriptionKey), std::string(std::strerror(code))}});
}

// Fills *error (when asked for) and returns the absent attachment.
std::shared_ptr<const UNNotificationAttachment> fail(ErrorRef* error, UNErrorCode code, const URL& url,
                                                     std::string reason, ErrorRef underlying = nullptr) {
    // Without an out-parameter the null return is the whole report, and no record is built.
    if (!error) return nullptr;
    Dictionary info{
        {std::string(NSLocalizedDescriptionKey), std::string(descriptionForCode(code))},
        {std::string(NSLocalizedFailureReasonErrorKey), std::move(reason)},
        {std::string(NSURLErrorKey), url},
    };
    // The path key is added only for file URLs, so the remote-URL failure carries just the URL
    // itself.
    if (url.isFileURL()) info.emplace(std::string(NSFilePathErrorKey), url.filePath());
    if (underlying) info.emplace(std::string(NSUnderlyingErrorKey), std::move(underlying));
    *error = Error::make(std::string(UNErrorDomain), code, std::move(info));
    return nullptr;
}

}  // namespace

std::shared_ptr<const UNNotificationAttachment> UNNotificationAttachment::attachmentWithIdentifier(
    std::string identifier, const ox::URL& fileURL, const Dictionary& options, ErrorRef* error) {
    if (!fileURL.isFileURL())
        return fail(error, UNErrorCodeAttachmentInvalidURL, fileURL, "The URL is not a file URL.");
    const std::string path = fileURL.filePath();
    // A file URL whose path is relative fails here, before anything touches the file system.
    if (!path.starts_with('/'))
        return fail(error, UNErrorCodeAttachmentInvalidURL, fileURL, "The file URL has no absolute path.");

    // Non-blocking, so that a FIFO at the path is reported instead of waiting for a writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // errno is copied at once because strerror and the formatting calls that follow may change
        // it.
        int code = errno;
        return fail(error, UNErrorCodeAttachmentInvalidURL, fileURL,
                    stringWithFormat("The file could not be opened: %s.", std::strerror(code)), posixError(code));
    }
    struct stat info {};
    // fstat on the descriptor rather than stat on the path, so the file examined is the one
    // already opened.
    if (::fstat(fd.get(), &info) != 0) {
        int code = errno;
        return fail(error, UNErrorCodeAttachmentInvalidURL, fileURL,
                    stringWithFormat("The file could not be examined: %s.", std::strerror(code)), posixError(code));
    }
    // Rejects directories, devices and FIFOs; a FIFO opened non-blocking is caught here.
    if (!S_ISREG(info.st_mode))
        return fail(error, UNErrorCodeAttachmentInvalidURL, fileURL, "The URL does not name a regular file.");

    const MediaType* mediaType = nullptr;
    // A present hint wins even when the extension would map. A hint that is not a string leaves
    // hintText null, so it fails as an unrecognised type, like an unknown identifier.
    if (auto hint = options.find(UNNotificationAttachmentOptionsTypeHintKey); hint != options.end()) {
        const std::string* hintText = hint->second.string();
        if (hintText) mediaType = mediaTypeForIdentifier(*hintText);
        if (!mediaType)
            return fail(error, UNErrorCodeAttachmentUnrecognizedType, fileURL,
                        stringWithFormat("The type hint %@ is not a supported attachment type.", hint->second));
    } else {
        // Consulted only without a hint; an empty extension gets its own failure reason.
        std::string extension = fileURL.pathExtension();
        mediaType = mediaTypeForExtension(extension);
        if (!mediaType)
            return fail(error, UNErrorCodeAttachmentUnrecognizedType, fileURL,
                        extension.empty()
                            ? std::string("The file name has no extension.")
                            : stringWithFormat("The extension \"%s\" is not a supported attachment type.", extension));
    }

    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t limit = maximumFileSize(mediaType->kind);
    // Zero is checked first so an empty file reports emptiness rather than content. The limit is
    // inclusive: at the 10 MiB image limit, 10485760 bytes pass and 10485761 fail.
    if (size == 0) return fail(error, UNErrorCodeAttachmentInvalidFileSize, fileURL, "The file is empty.");
    if (size > limit)
        return fail(error, UNErrorCodeAttachmentInvalidFileSize, fileURL,
                    stringWithFormat("The limit for %s attachments is %llu bytes; the file has %llu.",
                                     kindName(mediaType->kind), static_cast<unsigned long long>(limit),
                                     static_cast<unsigned long long>(size)));

    std::array<std::uint8_t, kSniffLength> head{};
    std::size_t got = 0;
    // read may return fewer bytes than asked, so the loop keeps going until the buffer is full.
    // EINTR is retried, and end of file stops early: a two-byte file hands contentMatchesKind a
    // two-byte span.
    while (got < head.size()) {
        ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            // Read failures are reported as an invalid URL with the POSIX error attached, like
            // open and fstat failures.
            return fail(error, UNErrorCodeAttachmentInvalidURL, fileURL,
                        stringWithFormat("The file could not be read: %s.", std::strerror(code)), posixError(code));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (!contentMatchesKind(std::span<const std::uint8_t>(head.data(), got), mediaType->kind))
        return fail(error, UNErrorCodeAttachmentCorrupt, fileURL,
                    stringWithFormat("The file's leading bytes match no supported %s format.", kindName(mediaType->kind)));

    // Each call with an empty identifier draws a fresh UUID, so two such attachments of the same
    // file differ.
    if (identifier.empty()) identifier = UUID().string();
    // Only members can name the private Key, so this factory is the way to reach the public
    // constructor. The type stored is the resolved media type's identifier, not one derived from
    // the content, so PNG bytes in a .jpeg file give "public.jpeg".
    return std::make_shared<const UNNotificationAttachment>(Key(), std::move(identifier), fileURL,
                                                            std::string(mediaType->typeIdentifier), size);
}

std::string UNNotificationAttachment::description() const {
    return stringWithFormat("<UNNotificationAttachment identifier: %s, URL: %s, type: %s, fileSize: %llu>", identifier_,
                            url_.absoluteString(), type_, static_cast<unsigned long long>(fileSize_));
}

}  // namespace ox
