/*
 * Maps file extensions and type identifiers to a fixed table of media types, gives each kind a
 * size limit and a name, and checks whether a file's leading bytes look like the claimed kind. The
 * content checks all work through hasAt, which compares a byte string at a fixed offset and fails
 * rather than read past a short head; the per-kind checks combine these signature tests.
 */
#include "platform/notifications/internal/MediaTypes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace ox::notifications_internal {

namespace {

// Lookups scan in order and return the first match, so an identifier shared by two rows, such as
// "public.jpeg", maps back to the earlier extension, "jpg".
constexpr std::array<MediaType, 17> kMediaTypes{{
    {"jpg", "public.jpeg", MediaKind::Image},
    {"jpeg", "public.jpeg", MediaKind::Image},
    {"png", "public.png", MediaKind::Image},
    {"gif", "com.compuserve.gif", MediaKind::Image},
    {"heic", "public.heic", MediaKind::Image},
    {"webp", "org.webmproject.webp", MediaKind::Image},
    {"aif", "public.aiff-audio", MediaKind::Audio},
    {"aiff", "public.aiff-audio", MediaKind::Audio},
    {"wav", "com.microsoft.waveform-audio", MediaKind::Audio},
    {"mp3", "public.mp3", MediaKind::Audio},
    {"m4a", "com.apple.m4a-audio", MediaKind::Audio},
    {"mpg", "public.mpeg", MediaKind::Video},
    {"mpeg", "public.mpeg", MediaKind::Video},
    {"mp4", "public.mpeg-4", MediaKind::Video},
    {"m4v", "com.apple.m4v-video", MediaKind::Video},
    {"mov", "com.apple.quicktime-movie", MediaKind::Video},
    {"avi", "public.avi", MediaKind::Video},
}};

using Head = std::span<const std::uint8_t>;

bool hasAt(Head head, std::size_t offset, std::string_view bytes) {
    // A head too short for the bytes fails: checking 4 bytes at offset 4 needs at least 8.
    if (head.size() < offset + bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// RIFF containers name their form at offset 8: WEBP, WAVE, "AVI ".
bool isRIFF(Head head, std::string_view form) { return hasAt(head, 0, "RIFF") && hasAt(head, 8, form); }

// ISO base media files (MPEG-4, QuickTime, HEIF) open with an "ftyp" box whose
// major brand says which family the file belongs to.
bool isISOMedia(Head head) { return hasAt(head, 4, "ftyp") && head.size() >= 12; }

// A brand from this list at offset 8 marks the file as an image; any other ftyp file is taken as
// audio by isAudio and as video by isVideo.
bool hasImageBrand(Head head) {
    constexpr std::array<std::string_view, 10> brands{"heic", "heix", "hevc", "hevx", "heim",
                                                      "heis", "hevm", "hevs", "mif1", "msf1"};
    return std::any_of(brands.begin(), brands.end(), [&](std::string_view b) { return hasAt(head, 8, b); });
}

bool isImage(Head head) {
    return hasAt(head, 0, "\x89PNG\r\n\x1a\n") || hasAt(head, 0, "\xff\xd8\xff") || hasAt(head, 0, "GIF87a") ||
           hasAt(head, 0, "GIF89a") || isRIFF(head, "WEBP") || (isISOMedia(head) && hasImageBrand(head));
}

bool isMPEGAudioFrame(Head head) {
    // 11 sync bits, then a version other than the reserved 01 and a layer other than the reserved 00.
    if (head.size() < 2 || head[0] != 0xff || (head[1] & 0xe0) != 0xe0) return false;
    // Example: 0xFF 0xFB passes, since 0xFB & 0xE0 is 0xE0, bits 4–3 give 3 and bits 2–1 give 1.
    return ((head[1] >> 3) & 0x3) != 0x1 && ((head[1] >> 1) & 0x3) != 0x0;
}

bool isAudio(Head head) {
    return (hasAt(head, 0, "FORM") && (hasAt(head, 8, "AIFF") || hasAt(head, 8, "AIFC"))) || isRIFF(head, "WAVE") ||
           hasAt(head, 0, "ID3") || isMPEGAudioFrame(head) || (isISOMedia(head) && !hasImageBrand(head));
}

bool isVideo(Head head) {
    // MPEG program stream pack header, or an elementary stream's sequence header.
    if (hasAt(head, 0, std::string_view("\x00\x00\x01\xba", 4)) || hasAt(head, 0, std::string_view("\x00\x00\x01\xb3", 4)))
        return true;
    if (isRIFF(head, "AVI ")) return true;
    // An ftyp file is settled by its brand here, so the atom list below is reached only for heads
    // without an ftyp box of at least 12 bytes.
    if (isISOMedia(head)) return !hasImageBrand(head);
    // Older QuickTime movies start straight with a top-level atom.
    constexpr std::array<std::string_view, 6> atoms{"moov", "mdat", "wide", "free", "skip", "pnot"};
    return std::any_of(atoms.begin(), atoms.end(), [&](std::string_view a) { return hasAt(head, 4, a); });
}

}  // namespace

const MediaType* mediaTypeForExtension(std::string_view extension) {
    // Lower-cased first, so "JPG" finds the "jpg" row; the returned pointer points into the static
    // table and stays valid for the whole program.
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = std::find_if(kMediaTypes.begin(), kMediaTypes.end(), [&](const MediaType& t) { return t.extension == lower; });
    return it == kMediaTypes.end() ? nullptr : &*it;
}

const MediaType* mediaTypeForIdentifier(std::string_view typeIdentifier) {
    // Compared exactly, with no case folding.
    auto it = std::find_if(kMediaTypes.begin(), kMediaTypes.end(),
                           [&](const MediaType& t) { return t.typeIdentifier == typeIdentifier; });
    return it == kMediaTypes.end() ? nullptr : &*it;
}

std::uint64_t maximumFileSize(MediaKind kind) {
    // The image limit of 10 MiB is 10 × 1,048,576 = 10,485,760 bytes; the trailing 0 covers a kind
    // outside the three enumerators.
    constexpr std::uint64_t MiB = 1024 * 1024;
    switch (kind) {
        case MediaKind::Image: return 10 * MiB;
        case MediaKind::Audio: return 5 * MiB;
        case MediaKind::Video: return 50 * MiB;
    }
    return 0;
}

std::string_view kindName(MediaKind kind) {
    switch (kind) {
        case MediaKind::Image: return "image";
        case MediaKind::Audio: return "audio";
        case MediaKind::Video: return "video";
    }
    // Fallback for a value outside the three enumerators.
    return "media";
}

bool contentMatchesKind(Head head, MediaKind kind) {
    switch (kind) {
        case MediaKind::Image: return isImage(head);
        case MediaKind::Audio: return isAudio(head);
        case MediaKind::Video: return isVideo(head);
    }
    // An unknown kind never matches.
    return false;
}

}  // namespace ox::notifications_internal
