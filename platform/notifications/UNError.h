#pragma once
// Error records of the notification host: their domain and codes. Attachment
// creation is the only producer in this model.
//
//   ox::ErrorRef error;
//   if (!ox::UNNotificationAttachment::attachmentWithIdentifier("a", url, {}, &error) &&
//       error->code() == ox::UNErrorCodeAttachmentInvalidFileSize) { … }
//
// Threading: constants only.

#include <cstdint>
#include <string_view>

namespace ox {

inline constexpr std::string_view UNErrorDomain = "UNErrorDomain";

// Codes and the localized descriptions their records carry:
//   100 "Invalid attachment file URL"        not a file URL, no such file, not a regular file, unreadable
//   101 "Unrecognized attachment file type"  the extension (or type hint) names no supported media type
//   102 "Invalid attachment file size"       empty, or larger than the media kind allows
//   105 "Attachment file is corrupt"         the leading bytes match no format of the media kind
// The record's failure reason (NSLocalizedFailureReason) says what exactly was
// wrong; NSURL holds the attachment URL and, for system-call failures,
// NSUnderlyingError the POSIX error.
enum UNErrorCode : std::int64_t {
    UNErrorCodeAttachmentInvalidURL = 100,
    UNErrorCodeAttachmentUnrecognizedType = 101,
    UNErrorCodeAttachmentInvalidFileSize = 102,
    UNErrorCodeAttachmentCorrupt = 105,
};

}  // namespace ox
