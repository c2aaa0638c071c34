// oxkit's own text inputs; the first byte picks which:
//   'c'  a checksum list for `sha256 -c` (and the other digests), one entry a line;
//   'r'  `oxkit random` arguments, one a line (--seed or --state, then operations);
//   'k'  a --key-hex value.
// None may crash or throw past the command; the random command answers 0, 1
// or 2; a key that reads writes back as the same hexadecimal.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/oxkit/ChecksumLine.h"
#include "apps/oxkit/Commands.h"
#include "kit/data/OXDataEncoding.h"
#include "kit/errors/OXError.h"
#include "fuzz/FuzzCheck.h"

namespace {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

struct DigestList {
    std::string_view prefix;
    std::size_t bytes;
};
constexpr DigestList kDigestLists[] = {{"SHA256 (", 32}, {"HMAC-SHA256 (", 32}, {"MD5 (", 16}};

std::string lowerHex(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0]) {
        case 'c':
            for (std::string_view line : lines(text))
                for (const auto& [prefix, bytes] : kDigestLists)
                    if (auto entry = oxkit::parseChecksumLine(line, prefix, bytes))
                        OX_FUZZ_CHECK(entry->digest.size() == 2 * bytes && !entry->name.empty() &&
                                      entry->name.size() < line.size());
            break;
        case 'r': {
            std::vector<std::string> args;
            for (std::string_view line : lines(text)) args.emplace_back(line);
            std::ostringstream out, err;
            const int status = oxkit::runRandom(args, out, err);
            OX_FUZZ_CHECK(status >= 0 && status <= 2);
            OX_FUZZ_CHECK(status == 0 || !err.str().empty());
            break;
        }
        case 'k': {
            ox::ErrorRef error;
            auto key = ox::ox_dataWithHexString(std::string(text), &error);
            OX_FUZZ_CHECK(key.has_value() != (error != nullptr));
            if (key) OX_FUZZ_CHECK(lowerHex(ox::ox_hexString(*key)) == lowerHex(text));
            else OX_FUZZ_CHECK(ox::ox_errorDescription(error).has_value());
            break;
        }
        default: break;
    }
    return 0;
}
