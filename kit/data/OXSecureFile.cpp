/*
 * Recovers protected resource content by unmasking bytes with a repeating XOR key and then
 * inflating the result as raw DEFLATE through the kit's compression layer. Every public form
 * funnels into the explicit-key dataWithSecureData. The file forms first read the whole file with
 * POSIX calls. The build-key forms fetch and check the build's key before anything else. The
 * throwing forms wrap the out-parameter forms and raise ErrorException with the recorded error.
 */
#include "kit/data/OXSecureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit/data/SecureFileKey.h"
#include "kit/data/internal/CompressionStream.h"
#include "kit/data/internal/Utf8.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

// Builds the file system's error record: NSPOSIXErrorDomain, the errno value as its code, and the
// path stored under NSFilePathErrorKey.
ErrorRef readError(int code, std::string_view path) {
    return Error::make(std::string(NSPOSIXErrorDomain), code,
                       Dictionary{{std::string(NSFilePathErrorKey), Value(path)}});
}

// Reads a file to its end in 64 KiB chunks. On failure it sets *error (when error is non-null)
// from the errno of the failing open or read, and returns nullopt. After a successful open, the
// descriptor is closed on every return.
std::optional<Bytes> readWholeFile(std::string_view path, ErrorRef* error) {
    const std::string p(path);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = readError(errno, path);
        return std::nullopt;
    }
    Bytes out;
    struct stat st {};
    // The size only pre-allocates. The loop still reads until read returns 0, so a non-regular
    // file, whose size is not used, is read fully all the same.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            const int code = errno;
            ::close(fd);
            if (error) *error = readError(code, path);
            return std::nullopt;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return out;
}

}  // namespace

// Example: data 10 20 30 with key 01 F0 gives 11 D0 31. The key index wraps to 0 after the key's
// last byte, so applying the same key twice restores the data. Empty data with a non-empty key
// gives an empty result.
Bytes OXCyclicXor(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
    if (key.empty()) fatalError("Key must not be empty");
    Bytes out(data.size(), 0);
    std::size_t k = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        out[i] = data[i] ^ key[k];
        if (++k == key.size()) k = 0;
    }
    return out;
}

bool OXSecureFile::hasBuildKey() { return detail::kSecureFileKeyLength > 0; }

std::span<const std::uint8_t> OXSecureFile::buildKey() {
    const std::span<const std::uint8_t> key(detail::kSecureFileKeyBytes, detail::kSecureFileKeyLength);
    if (key.empty()) {
        fatalError("Protected resource files cannot be read: this build has no key. "
                   "Configure it with -DOX_SECURE_FILE_KEY=<text>.");
    }
    // Both checks end the program instead of returning an error. hasBuildKey answers only the
    // length check, not the UTF-8 one.
    if (!detail::isValidUtf8(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()))) {
        fatalError("Protected resource files cannot be read: the build's OX_SECURE_FILE_KEY is no valid UTF-8.");
    }
    return key;
}

std::optional<Bytes> OXSecureFile::dataWithSecureData(std::span<const std::uint8_t> secureData,
                                                      std::span<const std::uint8_t> key, ErrorRef* error) {
    // The unmasked bytes are inflated as ZLIB with output capped at kOXMaximumDecompressedLength.
    // The tests expect a wrong key or unmasked input to fail here with
    // OXErrorCodeCompressionFailed.
    const Bytes compressed = OXCyclicXor(secureData, key);
    // Empty content is legitimate here: its stream is just the end block.
    return detail::dataUsingCompression(compressed, OXCompressionTypeZLIB, OXCompressionOperationDecompress,
                                        {.maxOutput = kOXMaximumDecompressedLength, .emptyOutputIsFailure = false},
                                        error);
}

std::optional<Bytes> OXSecureFile::dataWithFilePath(std::string_view filePath, std::span<const std::uint8_t> key,
                                                    ErrorRef* error) {
    std::optional<Bytes> secureData = readWholeFile(filePath, error);
    if (!secureData) return std::nullopt;
    return dataWithSecureData(*secureData, key, error);
}

std::optional<Bytes> OXSecureFile::dataWithSecureData(std::span<const std::uint8_t> secureData, ErrorRef* error) {
    return dataWithSecureData(secureData, buildKey(), error);
}

std::optional<Bytes> OXSecureFile::dataWithFilePath(std::string_view filePath, ErrorRef* error) {
    // The key is fetched before the file is opened, so a build without a key stops even when the
    // path does not exist.
    const std::span<const std::uint8_t> key = buildKey();
    return dataWithFilePath(filePath, key, error);
}

Bytes OXSecureFile::data(std::span<const std::uint8_t> secureData) {
    ErrorRef error;
    std::optional<Bytes> content = dataWithSecureData(secureData, &error);
    // The failure record collected in error travels in the exception; on success it goes unused.
    if (!content) throw ErrorException(error);
    return std::move(*content);
}

Bytes OXSecureFile::data(std::string_view filePath) {
    ErrorRef error;
    std::optional<Bytes> content = dataWithFilePath(filePath, &error);
    if (!content) throw ErrorException(error);
    return std::move(*content);
}

}  // namespace ox
