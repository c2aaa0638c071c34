#pragma once
// The attachment media table and the content sniffers behind it. Not API:
// UNNotificationAttachment is the only user.
//
// Threading: the table is constant; every function is safe from any thread.

#include <cstdint>
#include <span>
#include <string_view>

namespace ox::notifications_internal {

enum class MediaKind { Image, Audio, Video };

struct MediaType {
    std::string_view extension;       // lower case, no dot
    std::string_view typeIdentifier;  // the attachment's type
    MediaKind kind;
};

// Lookup by file extension (any case) or by type identifier; null when unsupported.
const MediaType* mediaTypeForExtension(std::string_view extension);
const MediaType* mediaTypeForIdentifier(std::string_view typeIdentifier);

// Largest accepted file of that kind, in bytes.
std::uint64_t maximumFileSize(MediaKind kind);
std::string_view kindName(MediaKind kind);  // "image", "audio", "video"

// How many leading bytes the sniffers look at.
inline constexpr std::size_t kSniffLength = 16;

// True when the leading bytes are those of some supported format of that kind.
bool contentMatchesKind(std::span<const std::uint8_t> head, MediaKind kind);

}  // namespace ox::notifications_internal
