/*
 * Checks and stores request header fields. Names must be HTTP tokens and values must hold no CR,
 * LF or NUL, so no field can carry extra lines. Lookups and replacements match names without
 * regard to case.
 */
#include "platform/net/URLRequest.h"

#include <algorithm>
#include <cctype>

#include "platform/core/Exception.h"

namespace ox {

namespace detail {

// The token alphabet is letters, digits and these punctuation marks; an empty name is never a
// token, and a space or ':' fails the check.
bool isHTTPToken(std::string_view text) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

// Lengths are compared first, then each byte pair after tolower.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace detail

namespace {
bool isSafeValue(std::string_view value) {
    // The explicit length keeps the NUL in the set; a view built from the plain literal would stop
    // before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
}  // namespace

void URLRequest::setValue(std::string_view value, std::string_view field) {
    OX_PARAMETER_ASSERT(detail::isHTTPToken(field), "Invalid header field name '%@'", std::string(field));
    OX_PARAMETER_ASSERT(isSafeValue(value), "Header field '%@' has a value with CR, LF or NUL", std::string(field));
    // Both checks run before anything changes, so a call that raises leaves the fields as they
    // were; then every field of that name goes, whatever its case.
    std::erase_if(headers_, [&](const auto& h) { return detail::equalsIgnoringCase(h.first, field); });
    // An empty value therefore only removes the field.
    if (!value.empty()) headers_.emplace_back(field, value);
}

void URLRequest::addValue(std::string_view value, std::string_view field) {
    OX_PARAMETER_ASSERT(detail::isHTTPToken(field), "Invalid header field name '%@'", std::string(field));
    OX_PARAMETER_ASSERT(isSafeValue(value), "Header field '%@' has a value with CR, LF or NUL", std::string(field));
    // Earlier fields of that name stay; lookups then join them with ", ".
    headers_.emplace_back(field, value);
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
    std::optional<std::string> out;
    for (const auto& [name, value] : headers_) {
        if (!detail::equalsIgnoringCase(name, field)) continue;
        out = out ? *out + ", " + value : value;
    }
    return out;
}

}  // namespace ox
