#pragma once
// One line of a checksum list as `oxkit sha256 -c` reads it: "DIGEST  NAME",
// "DIGEST *NAME" (the sum tools' binary mark), or the --tag form
// "ALGORITHM (NAME) = DIGEST". Apart from the command so that it can be fuzzed.
//
//   if (auto entry = oxkit::parseChecksumLine(line, "SHA256 (")) check(entry->name, entry->digest);
//
// Threading: a pure function; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace oxkit {

struct ChecksumLine {
    std::string digest, name;
};

// `line` without its line ending; `tagPrefix` is "ALGORITHM (". Absent when
// the line has neither form.
inline std::optional<ChecksumLine> parseChecksumLine(std::string_view line, std::string_view tagPrefix) {
    if (line.starts_with(tagPrefix)) {
        if (const auto close = line.rfind(") = "); close != std::string_view::npos && close >= tagPrefix.size())
            return ChecksumLine{std::string(line.substr(close + 4)),
                                std::string(line.substr(tagPrefix.size(), close - tagPrefix.size()))};
    }
    if (const auto gap = line.find(' '); gap != std::string_view::npos && gap + 2 <= line.size() &&
                                         (line[gap + 1] == ' ' || line[gap + 1] == '*'))
        return ChecksumLine{std::string(line.substr(0, gap)), std::string(line.substr(gap + 2))};
    return std::nullopt;
}

}  // namespace oxkit
