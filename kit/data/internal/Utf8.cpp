/*
 * Decodes one strictly checked UTF-8 sequence, and builds validation and UTF-16 length counting on
 * that decoder; both scanners step over ASCII bytes themselves and treat a zero return as one bad
 * byte.
 */
#include "kit/data/internal/Utf8.h"

namespace ox::detail {

std::size_t utf8Decode(std::string_view text, std::size_t pos, char32_t& codePoint) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // Requires pos < text.size(): at() indexes without a bounds check.
    const std::size_t left = text.size() - pos;
    const std::uint8_t b0 = at(pos);
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    }
    std::size_t length;
    char32_t cp;
    char32_t minimum;
    // The lead byte's high bits give the length, e.g. 0xE2 & 0xF0 == 0xE0 means 3 bytes with
    // payload 0x2; stray continuation bytes (0x80–0xBF) and 0xF8 and above reach the final else.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text returns 0 before any byte past the end is read.
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t b = at(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 decoding to 0 below the minimum 0x80, and surrogates,
    // such as ED A0 80 giving 0xD800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    codePoint = cp;
    return length;
}

bool isValidUtf8(std::string_view text) {
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8Decode(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++units, ++i;
            continue;
        }
        const std::size_t n = utf8Decode(text, i, cp);
        if (n == 0) {
            // Advances by one byte only, so the bytes after a bad lead byte are examined again on
            // their own.
            ++units, ++i;
        } else {
            // Only 4-byte sequences encode U+10000 and above, which take a surrogate pair in
            // UTF-16.
            units += n == 4 ? 2 : 1;
            i += n;
        }
    }
    return units;
}

}  // namespace ox::detail
