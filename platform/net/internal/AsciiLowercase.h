#pragma once
// Host names, schemes, media types and charsets are compared without case.
// They are ASCII by definition, so only A–Z are lowered: the C library's
// tolower would follow whatever locale the program set.
// Threading: any thread.

#include <string>
#include <string_view>

namespace ox::net_detail {

inline std::string asciiLowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

}  // namespace ox::net_detail
