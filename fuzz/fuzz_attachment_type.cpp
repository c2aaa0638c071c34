// Attachment type checks on a downloaded file: the first line is the file
// name's extension or a type hint, the rest the file's leading bytes. Lookups
// and content sniffers must never crash, and a sniffer may look at no more
// than the bytes an attachment reads (past them its verdict could not change).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/notifications/internal/MediaTypes.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace ox::notifications_internal;

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(text.find('\n'), size);
    const std::string_view name = text.substr(0, split);
    const std::span<const std::uint8_t> head(data + std::min(split + 1, size), size - std::min(split + 1, size));

    if (const MediaType* type = mediaTypeForExtension(name)) OX_FUZZ_CHECK(equalsIgnoringASCIICase(type->extension, name));
    if (const MediaType* type = mediaTypeForIdentifier(name)) OX_FUZZ_CHECK(type->typeIdentifier == name);

    const auto sniffed = head.first(std::min(head.size(), kSniffLength));
    for (MediaKind kind : {MediaKind::Image, MediaKind::Audio, MediaKind::Video}) {
        OX_FUZZ_CHECK(contentMatchesKind(head, kind) == contentMatchesKind(sniffed, kind));
        OX_FUZZ_CHECK(maximumFileSize(kind) > 0 && !kindName(kind).empty());
    }
    return 0;
}
