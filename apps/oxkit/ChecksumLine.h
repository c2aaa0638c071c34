#pragma once
// One line of a checksum list as `oxkit sha256 -c` reads it: "DIGEST  NAME",
// "DIGEST *NAME" (the sum tools' binary mark), or the --tag form
// "ALGORITHM (NAME) = DIGEST", each perhaps escaped as the sum tools escape a
// name that would break its line (a leading backslash; \\, \n and \r in the
// name). Apart from the command so that it can be fuzzed.
//
//   if (auto entry = oxkit::parseChecksumLine(line, "SHA256 (", 32)) check(entry->name, entry->digest);
//
// Threading: pure functions; any thread.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace oxkit {

struct ChecksumLine {
    std::string digest, name;
};

// The reverse of the sum tools' escape; absent for an escape they never write.
inline std::optional<std::string> unescapedChecksumName(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        if (text[i] == '\\') out.push_back('\\');
        else if (text[i] == 'n') out.push_back('\n');
        else if (text[i] == 'r') out.push_back('\r');
        else return std::nullopt;
    }
    return out;
}

// `line` without its line ending; `tagPrefix` is "ALGORITHM (", `digestBytes`
// the digest's size. Absent when the line has neither form, the digest is not
// that many bytes in hexadecimal, the name is empty or its escape is broken.
inline std::optional<ChecksumLine> parseChecksumLine(std::string_view line, std::string_view tagPrefix,
                                                     std::size_t digestBytes) {
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    ChecksumLine entry;
    std::string_view rawName;
    if (const auto close = line.rfind(") = ");
        line.starts_with(tagPrefix) && close != std::string_view::npos && close >= tagPrefix.size()) {
        rawName = line.substr(tagPrefix.size(), close - tagPrefix.size());
        entry.digest = std::string(line.substr(close + 4));
    } else if (const auto gap = line.find(' ');
               gap != std::string_view::npos && gap + 2 < line.size() && (line[gap + 1] == ' ' || line[gap + 1] == '*')) {
        entry.digest = std::string(line.substr(0, gap));
        rawName = line.substr(gap + 2);
    } else {
        return std::nullopt;
    }
    const bool hex = entry.digest.size() == 2 * digestBytes &&
                     std::all_of(entry.digest.begin(), entry.digest.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (rawName.empty() || !hex) return std::nullopt;
    if (!escaped) {
        entry.name = std::string(rawName);
        return entry;
    }
    auto name = unescapedChecksumName(rawName);
    if (!name) return std::nullopt;
    entry.name = std::move(*name);
    return entry;
}

}  // namespace oxkit
