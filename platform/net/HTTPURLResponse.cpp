/*
 * Builds a read-only view of a response head from its raw header list. The constructor works out
 * the MIME type, the charset and the declared length once. The accessors read the same list again,
 * matching names without regard to case. Two local helpers serve suggestedFilename: one pulls a
 * parameter out of a "type; name=value" field, and one cuts a server-supplied name down to a bare
 * file name.
 */
#include "platform/net/HTTPURLResponse.h"

#include <algorithm>
#include <charconv>

#include "platform/net/URLRequest.h"
#include "platform/net/internal/AsciiLowercase.h"

namespace ox {

using net_detail::asciiLowercase;

namespace {

// Strips only spaces and tabs at both ends; other white space stays.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of parameter `name` in "type; a=b; name="value"", unquoted.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
    // The segment before the first ';' is the type itself and is never read as a parameter; a
    // header with no ';' yields no value.
    std::size_t pos = header.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = header.substr(pos + 1);
        std::size_t end = rest.find(';');
        std::string_view param = trim(rest.substr(0, end));
        // A segment without '=' is skipped, and names compare without case, so "Charset=x" matches
        // "charset".
        if (auto eq = param.find('='); eq != std::string_view::npos &&
                                       detail::equalsIgnoringCase(trim(param.substr(0, eq)), name)) {
            std::string_view v = trim(param.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"') {
                // Quoted: the value may itself hold ';', so read to the closing quote.
                std::string_view all = rest.substr(rest.find('"') + 1);
                std::string out;
                for (std::size_t i = 0; i < all.size() && all[i] != '"'; ++i) {
                    if (all[i] == '\\' && i + 1 < all.size()) ++i;
                    out.push_back(all[i]);
                }
                return out;
            }
            return std::string(v);
        }
        // Jumps to the ';' that ended this segment; npos ends the loop.
        pos = end == std::string_view::npos ? end : pos + 1 + end;
    }
    return std::nullopt;
}

// Keeps only a bare, harmless file name: a server must not steer where a
// caller that trusts the suggestion writes.
std::string bareFileName(std::string_view name) {
    // Only what follows the last '/' or '\' survives: "../../etc/passwd" becomes "passwd" and
    // "C:\evil\x.exe" becomes "x.exe".
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string out;
    for (unsigned char c : name)
        if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
    out = std::string(trim(out));
    // "." and ".." name directories, so they count as no name and the caller falls back.
    if (out == "." || out == "..") out.clear();
    return out;
}

}  // namespace

HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, HeaderFields headerFields)
    : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headerFields)) {
    if (auto type = valueForHTTPHeaderField("Content-Type")) {
        std::string_view t = *type;
        // Everything before the first ';', trimmed and lower-cased, so " Image/PNG ;x" gives
        // "image/png"; an empty result leaves MIMEType absent.
        std::string mime = asciiLowercase(trim(t.substr(0, t.find(';'))));
        if (!mime.empty()) mimeType_ = mime;
        // An empty charset is ignored; otherwise it is lower-cased, so "UTF-8" reads as "utf-8".
        if (auto charset = parameter(t, "charset"); charset && !charset->empty())
            textEncoding_ = asciiLowercase(*charset);
    }
    // Only the first Content-Length field counts; after trimming it must be digits only and not
    // negative, otherwise the length stays -1, as for "12x" or "-5".
    for (const auto& [name, value] : headers_) {
        if (!detail::equalsIgnoringCase(name, "Content-Length")) continue;
        std::string_view v = trim(value);
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && end == v.data() + v.size() && n >= 0) expectedLength_ = n;
        break;
    }
}

std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
    std::optional<std::string> out;
    for (const auto& [name, value] : headers_) {
        if (!detail::equalsIgnoringCase(name, field)) continue;
        // Repeats join in arrival order: "a" and then "b" give "a, b".
        out = out ? *out + ", " + value : value;
    }
    return out;
}

Dictionary HTTPURLResponse::allHeaderFields() const {
    Dictionary out;
    for (const auto& field : headers_) {
        const auto& [name, value] = field;
        // Keys keep the spelling first seen; later fields of any case fold into that entry's
        // joined value.
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const auto& e) { return detail::equalsIgnoringCase(e.first, field.first); });
        if (it == out.end()) out.emplace(name, Value(value));
        else it->second = Value(*it->second.string() + ", " + value);
    }
    return out;
}

std::string HTTPURLResponse::suggestedFilename() const {
    if (auto disposition = valueForHTTPHeaderField("Content-Disposition"))
        if (auto name = parameter(*disposition, "filename")) {
            std::string bare = bareFileName(*name);
            if (!bare.empty()) return bare;
        }
    std::string last = bareFileName(url_.lastPathComponent());
    if (!last.empty() && last != "/") return last;
    // A host is no file name either: a URL may carry control bytes in it.
    std::string host = bareFileName(url_.host());
    if (!host.empty()) return host;
    // Reached only when nothing survives from the host either, as with a host made only of control
    // bytes.
    return "Unknown";
}

}  // namespace ox
