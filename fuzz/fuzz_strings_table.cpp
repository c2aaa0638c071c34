// Any byte string (text form, UTF-16, XML or binary property list) must parse
// or report a fault cleanly, and what it keeps must be reachable by key.
//
// UTF-8 text is also read after re-encoding: as UTF-16 of either byte order it
// must give the same entries and the same failure, and with its line feeds
// turned into CRs the same failure line (line comments and line counting must
// not depend on the kind of line break). Deeply nested property lists need
// inputs past the nesting limit: run with -max_len=100000 or more.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/StringsTable.h"

namespace {

ox::StringsTable parse(std::string_view s) {
    return ox::StringsTable::parse(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

void check(const ox::StringsTable& table) {
    if (table.failure() && table.failure()->empty()) std::abort();
    for (const auto& [key, value] : table.entries()) {
        if (table.find(key) != &value) std::abort();
    }
}

// UTF-8 to UTF-16 with a byte order mark; absent when the text is not UTF-8.
std::optional<std::string> toUTF16(std::string_view s, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](char32_t u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (n == 9 || i + n >= s.size()) return std::nullopt;
        char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (cc & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
        i += n + 1;
    }
    return out;
}

std::string_view failureLine(const ox::StringsTable& table) {
    std::string_view f = *table.failure();
    return f.substr(0, f.find(':'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ox::StringsTable table = parse(text);
    check(table);

    // Inputs whose first bytes choose another reading are left out of the re-encodings.
    if (text.starts_with("bplist") || text.starts_with("\xEF\xBB\xBF") || text.starts_with("\xFF\xFE") ||
        text.starts_with("\xFE\xFF") || text.starts_with(std::string_view("<\0", 2)) ||
        text.starts_with(std::string_view("\0<", 2)))
        return 0;

    for (bool bigEndian : {false, true}) {
        std::optional<std::string> utf16 = toUTF16(text, bigEndian);
        if (!utf16) break;
        ox::StringsTable again = parse(*utf16);
        check(again);
        if (again.entries() != table.entries() || again.failure() != table.failure()) std::abort();
    }

    std::size_t start = text.find_first_not_of(" \t\n\v\f");
    bool xml = start != std::string_view::npos && text[start] == '<';
    if (!xml && text.find('\r') == std::string_view::npos && toUTF16(text, false)) {
        std::string crOnly(text);
        for (char& c : crOnly)
            if (c == '\n') c = '\r';
        ox::StringsTable again = parse(crOnly);
        check(again);
        if (again.failure().has_value() != table.failure().has_value()) std::abort();
        if (table.failure() && failureLine(again) != failureLine(table)) std::abort();
    }
    return 0;
}
