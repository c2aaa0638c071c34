#pragma once
// Checks text for well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF), for archive text that must survive being read and written
// again; optionally gives its UTF-16 code units, as binary property lists
// store text that is not ASCII.
//
//   std::vector<std::uint16_t> units;
//   if (!ox::internal::decodeUTF8(text, &units)) refuse();
//
// Threading: any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ox::internal {

// False for text that is not well-formed UTF-8; otherwise its code units are
// appended to *utf16 when one is given.
inline bool decodeUTF8(std::string_view s, std::vector<std::uint16_t>* utf16 = nullptr) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (utf16 && cp >= 0x10000) {
            cp -= 0x10000;
            utf16->push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            utf16->push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else if (utf16) {
            utf16->push_back(static_cast<std::uint16_t>(cp));
        }
        i += n;
    }
    return true;
}

}  // namespace ox::internal
