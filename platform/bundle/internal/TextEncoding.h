#pragma once
// The Unicode work shared by the string-table and property-list readers.
//
// Threading: any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ox::bundle_detail {

void appendUTF8(std::string& out, char32_t c);

inline bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 to UTF-8; absent on an unpaired surrogate or an odd byte count.
std::optional<std::string> decodeUTF16(std::span<const std::uint8_t> bytes, bool bigEndian);

bool isValidUTF8(std::string_view s);

// The character starting at `at` of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> decodeUTF8At(std::string_view s, std::size_t at);

// Text with a UTF-16 byte order mark (or, for XML, UTF-16 starting with "<")
// becomes UTF-8; a UTF-8 byte order mark is dropped. Absent when UTF-16 is
// malformed; other bytes come back as they are.
std::optional<std::string> textAsUTF8(std::span<const std::uint8_t> bytes);

}  // namespace ox::bundle_detail
