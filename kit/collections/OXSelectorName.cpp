/*
 * Builds camel-case selector names one component at a time. Spaces are dropped, then the first
 * code point is lower-cased if the name is empty and upper-cased otherwise, using full case
 * mapping.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>

#include "kit/collections/OXFunctional.h"

namespace ox::detail {

namespace {
// Full case mapping of one code point in the root locale (so "ß" becomes "SS").
std::string mapCase(UChar32 c, bool upper) {
    UChar in[2];
    int32_t inLength = 0;
    U16_APPEND_UNSAFE(in, inLength, c);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t outLength = upper ? u_strToUpper(out, 8, in, inLength, "", &status)
                              : u_strToLower(out, 8, in, inLength, "", &status);
    // 32 bytes holds the UTF-8 form of up to 8 UTF-16 units. If the mapping or the conversion
    // fails, the original code point is written instead.
    std::string utf8(32, '\0');
    int32_t utf8Length = 0;
    if (U_SUCCESS(status)) u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, out, outLength, &status);
    if (U_FAILURE(status)) {
        utf8Length = 0;
        U8_APPEND_UNSAFE(utf8.data(), utf8Length, c);
    }
    utf8.resize(static_cast<std::size_t>(utf8Length));
    return utf8;
}
}  // namespace

void appendSelectorComponent(std::string& name, std::string_view component) {
    std::string stripped;
    stripped.reserve(component.size());
    for (char ch : component)
        if (ch != ' ') stripped += ch;
    if (stripped.empty()) return;
    int32_t offset = 0;
    UChar32 first = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(stripped.data()), offset, static_cast<int32_t>(stripped.size()), first);
    // A negative code point means the first byte sequence is not well-formed UTF-8.
    if (first < 0) {
        // Not UTF-8: keep the bytes as they are.
        name += stripped;
        return;
    }
    // For example, "set" and then "object" give "setObject". The offset skips the mapped code
    // point, so the rest is copied as it is.
    name += mapCase(first, !name.empty());
    name.append(stripped, static_cast<std::size_t>(offset));
}

}  // namespace ox::detail
