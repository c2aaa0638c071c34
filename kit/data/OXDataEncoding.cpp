/*
 * Converts between bytes and hex or Base64 text using lookup tables that are all built at compile
 * time. The encoders read pair tables, each giving two output characters at once: one byte gives
 * two hex digits, and 12 bits give two Base64 characters. The decoders map each input byte to a
 * value or to a sentinel whose bits are easy to test for. The URL-safe Base64 functions translate
 * the alphabet and padding and then reuse the standard encoder and decoder.
 */
#include "kit/data/OXDataEncoding.h"

#include <array>

#include "kit/data/internal/Utf8.h"
#include "kit/errors/OXError.h"

namespace ox {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each entry packs the high digit in the upper byte and the low digit in the lower byte; for 0xAB
// the entry is ('A' << 8) | 'B'.
constexpr std::array<std::uint16_t, 256> makeHexPairs() {
    std::array<std::uint16_t, 256> pairs{};
    for (unsigned i = 0; i < 256; ++i) {
        pairs[i] = static_cast<std::uint16_t>((kHexDigits[i >> 4] << 8) | kHexDigits[i & 15]);
    }
    return pairs;
}
constexpr auto kHexPairs = makeHexPairs();

// -1 has the sign bit set, so ORing two looked-up values is negative exactly when either character
// is not a hex digit.
constexpr std::int8_t kNotHex = -1;
constexpr std::array<std::int8_t, 256> makeHexValues() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) v = kNotHex;
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<std::int8_t>(10 + i);
        values['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return values;
}
constexpr auto kHexValues = makeHexValues();

// Two output characters per 12 bits of input.
constexpr std::array<std::array<char, 2>, 4096> makeBase64Pairs() {
    // The index is a 12-bit group: the top 6 bits pick the first character and the bottom 6 bits
    // the second, so 0xFFF gives "//".
    std::array<std::array<char, 2>, 4096> pairs{};
    for (unsigned i = 0; i < 4096; ++i) pairs[i] = {kBase64Alphabet[i >> 6], kBase64Alphabet[i & 63]};
    return pairs;
}
constexpr auto kBase64Pairs = makeBase64Pairs();

// 0xFF has the top two bits set, which valid values 0..63 never do, so the decoder's 0xC0 mask
// catches it along with any other out-of-range value.
constexpr std::uint8_t kNotBase64 = 0xFF;
constexpr std::array<std::uint8_t, 256> makeBase64Values() {
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values) v = kNotBase64;
    for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return values;
}
constexpr auto kBase64Values = makeBase64Values();

// The offending character as text: the whole UTF-8 sequence, so the message
// stays valid UTF-8 when the character is not ASCII.
std::string characterAt(std::string_view text, std::size_t pos) {
    char32_t cp;
    const std::size_t n = detail::utf8Decode(text, pos, cp);
    // When utf8Decode reports no valid sequence, the message uses a fixed three-byte sequence
    // instead of the raw byte.
    return n == 0 ? std::string("\xEF\xBF\xBD") : std::string(text.substr(pos, n));
}

}  // namespace

// The output is sized to exactly two characters per byte; empty input gives an empty string.
std::string ox_hexString(std::span<const std::uint8_t> data) {
    std::string out(data.size() * 2, '\0');
    char* p = out.data();
    for (std::uint8_t b : data) {
        const std::uint16_t pair = kHexPairs[b];
        p[0] = static_cast<char>(pair >> 8);
        p[1] = static_cast<char>(pair & 0xFF);
        p += 2;
    }
    return out;
}

std::optional<Bytes> ox_dataWithHexString(std::string_view text, ErrorRef* error) {
    // The length is counted in UTF-16 units, not bytes, so a text made of one two-byte UTF-8
    // character counts as 1 and is rejected as odd.
    const std::size_t length = detail::utf16Length(text);
    if (length % 2 != 0) {
        if (error) {
            *error = ox_errorWithCodeDescription(OXErrorCodeHexDecodingFailed,
                                                 "Given string's length should be even, got: %lu", length);
        }
        return std::nullopt;
    }
    // A text with an even number of units can still have an odd number of
    // bytes; the first non-ASCII byte is reported before the end is reached.
    Bytes out(text.size() / 2);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::int8_t hi = kHexValues[s[i]];
        // When the text has an odd number of bytes, the last pair has no low digit. Treating it as
        // invalid stops the loop before it writes one past the end of out.
        const std::int8_t lo = i + 1 < text.size() ? kHexValues[s[i + 1]] : kNotHex;
        if ((hi | lo) < 0) {
            // Names the high character when it is bad or stands alone, and otherwise the low one.
            const std::size_t bad = hi < 0 || i + 1 >= text.size() ? i : i + 1;
            if (error) {
                // Everything before the bad character is ASCII, so its byte
                // index is its position in UTF-16 units as well.
                *error = ox_errorWithCodeDescription(OXErrorCodeHexDecodingFailed,
                                                     "Invalid char '%s' at position %lu", characterAt(text, bad),
                                                     static_cast<unsigned long>(bad));
            }
            return std::nullopt;
        }
        // Writing only after both digits have been checked means no output is returned once a bad
        // character is found.
        out[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

namespace {

// Encodes whole 3-byte groups as two 12-bit table lookups and then a 1- or 2-byte tail one
// character at a time. The caller sizes out for the exact result. For the tail "Ma", v is
// 0x4D6100, which gives 'T', 'W', 'E' and, padded, "TWE=".
void base64EncodeInto(std::span<const std::uint8_t> data, char* out, bool pad) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n >= 3) {
        const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        const auto& hi = kBase64Pairs[v >> 12];
        const auto& lo = kBase64Pairs[v & 0xFFF];
        out[0] = hi[0], out[1] = hi[1], out[2] = lo[0], out[3] = lo[1];
        p += 3, n -= 3, out += 4;
    }
    if (n == 0) return;
    // A missing second byte counts as zero bits, so the last character written still holds only
    // real data bits.
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (n == 2 ? std::uint32_t{p[1]} << 8 : 0);
    out[0] = kBase64Alphabet[v >> 18];
    out[1] = kBase64Alphabet[(v >> 12) & 63];
    if (n == 2) out[2] = kBase64Alphabet[(v >> 6) & 63];
    // A 1-byte tail gets "==", a 2-byte tail gets "="; without padding, 2 or 3 characters are
    // written.
    if (pad) {
        if (n == 1) out[2] = '=';
        out[3] = '=';
    }
}

}  // namespace

std::string ox_base64(std::span<const std::uint8_t> data) {
    // Rounds up to whole quads; 4 bytes give 8 characters.
    std::string out((data.size() + 2) / 3 * 4, '\0');
    base64EncodeInto(data, out.data(), true);
    return out;
}

std::string ox_urlSafeBase64(std::span<const std::uint8_t> data) {
    const std::size_t full = data.size() / 3 * 4;
    const std::size_t rest = data.size() % 3;
    // Tails of 1 or 2 bytes need 2 or 3 characters; for example, 4 bytes give 4 + 2 = 6
    // characters.
    std::string out(full + (rest == 0 ? 0 : rest + 1), '\0');
    base64EncodeInto(data, out.data(), false);
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

std::optional<Bytes> dataWithBase64EncodedString(std::string_view text) {
    // Base64 text must come in whole quads; any other length is invalid.
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return Bytes{};
    std::size_t padding = 0;
    // Padding is counted from the last two characters only. An '=' anywhere else maps to
    // kNotBase64 and fails the check.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    // For example, "TWE=" gives 1 * 3 - 1 = 2 output bytes.
    Bytes out(text.size() / 4 * 3 - padding);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t quads = text.size() / 4;
    std::uint8_t* o = out.data();
    // Every quad except the last decodes to three full bytes; the last quad is handled below
    // because it may be padded.
    for (std::size_t q = 0; q + 1 < quads; ++q, s += 4, o += 3) {
        const std::uint8_t a = kBase64Values[s[0]], b = kBase64Values[s[1]], c = kBase64Values[s[2]],
                           d = kBase64Values[s[3]];
        if ((a | b | c | d) & 0xC0) return std::nullopt;  // also catches kNotBase64
        const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
    }
    // Last quad: 0, 1 or 2 padding characters, and none of them elsewhere.
    const std::uint8_t a = kBase64Values[s[0]], b = kBase64Values[s[1]];
    const std::uint8_t c = padding == 2 ? 0 : kBase64Values[s[2]];
    // Padding positions count as zero bits. The characters they replace are '=' and are not looked
    // up, so they cannot fail the mask test.
    const std::uint8_t d = padding >= 1 ? 0 : kBase64Values[s[3]];
    if ((a | b | c | d) & 0xC0) return std::nullopt;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    // With one '=' the last quad yields two bytes, and with two it yields one.
    if (padding < 2) o[1] = static_cast<std::uint8_t>(v >> 8);
    if (padding < 1) o[2] = static_cast<std::uint8_t>(v);
    return out;
}

std::optional<Bytes> initWithURLSafeBase64EncodedString(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // Adds '=' up to a whole quad; 6 characters get two. A length of 1 mod 4 gets three, and the
    // decoder then rejects it, because '=' lands in a data position.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return dataWithBase64EncodedString(standard);
}

}  // namespace ox
