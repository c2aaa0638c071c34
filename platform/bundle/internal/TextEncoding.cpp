/*
 * Converts UTF-16 input to UTF-8, validates UTF-8, and decodes single UTF-8 characters for the
 * string-table and property-list readers. textAsUTF8 picks an encoding from the leading bytes and
 * hands UTF-16 to decodeUTF16, which builds its output with appendUTF8.
 */
#include "platform/bundle/internal/TextEncoding.h"

namespace ox::bundle_detail {

// Picks 1 to 4 bytes by the code point's range; U+00E9 becomes C3 A9.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::string> decodeUTF16(std::span<const std::uint8_t> b, bool bigEndian) {
    // An odd byte count cannot be whole 16-bit units.
    if (b.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); i += 2) {
        char32_t u = bigEndian ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]);
        if (isHighSurrogate(u)) {
            // A high surrogate in the last unit has no partner.
            if (i + 3 >= b.size()) return std::nullopt;
            char32_t lo = bigEndian ? (b[i + 2] << 8 | b[i + 3]) : (b[i + 3] << 8 | b[i + 2]);
            if (!isLowSurrogate(lo)) return std::nullopt;
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            // Skips the low surrogate; the loop step then moves past it.
            i += 2;
        } else if (isLowSurrogate(u)) {
            // A low surrogate with no high surrogate before it is malformed.
            return std::nullopt;
        }
        appendUTF8(out, u);
    }
    return out;
}

bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        else if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // The continuation bytes would run past the end; a lone C3 fails here.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Moves past the lead byte and its n continuation bytes.
        i += n + 1;
    }
    return true;
}

std::pair<char32_t, std::size_t> decodeUTF8At(std::string_view s, std::size_t at) {
    auto c = static_cast<unsigned char>(s[at]);
    // Any lead byte that is neither ASCII nor a two- or three-byte lead is treated as a four-byte
    // lead.
    std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    // Stops combining at the end of the text, but the reported length stays n+1.
    for (std::size_t k = 1; k <= n && at + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    return {cp, n + 1};
}

std::optional<std::string> textAsUTF8(std::span<const std::uint8_t> bytes) {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // FE FF marks big-endian UTF-16 and FF FE little-endian; decoding starts after the mark.
    if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF"))
        return decodeUTF16(bytes.subspan(2), raw[0] == '\xFE');
    // XML in UTF-16 without a mark starts with "<" as one 16-bit unit.
    if (raw.starts_with(std::string_view("<\0", 2)) || raw.starts_with(std::string_view("\0<", 2)))
        return decodeUTF16(bytes, raw[0] == '\0');
    // UTF-8 and all other bytes are returned without validation.
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    return std::string(raw);
}

}  // namespace ox::bundle_detail
