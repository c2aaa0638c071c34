#pragma once
// Strict UTF-8 reading for the kit's text operations: texts are std::string in
// UTF-8, but callers may hand over any bytes, so every reader checks.
//
//   char32_t c; std::size_t n = ox::detail::utf8Decode(text, i, c);  // 0: invalid
//
// Threading: stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ox::detail {

// Length of the well-formed sequence at `pos` (1 to 4) and its code point, or 0
// when the bytes there are no well-formed UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included).
std::size_t utf8Decode(std::string_view text, std::size_t pos, char32_t& codePoint);

bool isValidUtf8(std::string_view text);

// Length in UTF-16 units; each byte that starts no well-formed sequence counts
// as one unit (as its replacement character would).
std::size_t utf16Length(std::string_view text);

}  // namespace ox::detail
