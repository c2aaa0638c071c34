/*
 * Upper-cases the first character of UTF-8 text through ICU. The first code point is decoded,
 * mapped with u_strToUpper under the root locale, converted back to UTF-8, and joined to the
 * untouched rest. Any failing step returns the input unchanged.
 */
#include "kit/data/OXStringCapitalization.h"

#include <unicode/ustring.h>

#include "kit/data/internal/Utf8.h"

namespace ox {

std::string ox_capitalizedFirstLetterOfString(std::string_view text) {
    if (text.empty()) return std::string(text);
    char32_t cp;
    const std::size_t n = detail::utf8Decode(text, 0, cp);
    // A lone surrogate half has no case mapping, so such a text stays as it is.
    if (n == 0 || cp > 0xFFFF) return std::string(text);
    const UChar unit = static_cast<UChar>(cp);
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    // A mapping longer than 8 units sets a failure status, and the text then comes back unchanged.
    const int32_t upperLength = u_strToUpper(upper, 8, &unit, 1, "", &status);
    if (U_FAILURE(status)) return std::string(text);
    char utf8[32];
    int32_t utf8Length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8, &utf8Length, upper, upperLength, &status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(utf8, static_cast<std::size_t>(utf8Length));
    out.append(text.substr(n));
    return out;
}

}  // namespace ox
