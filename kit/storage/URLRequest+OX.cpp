/*
 * Renders a URLRequest as a pasteable curl command. Each part is built as its own single-quoted
 * string, collected in order, and then joined with a backslash, a newline and a tab.
 */
#include "kit/storage/URLRequest+OX.h"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

namespace ox {

namespace {

// Inside single quotes the shell takes every byte literally, newlines and "!" included. A "'"
// closes the quote, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string singleQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// Bodies longer than INT32_MAX bytes count as not UTF-8, because the length must fit ICU's int32
// parameter.
bool isUTF8(const Bytes& b) {
    if (b.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    // Preflight call with no destination. A buffer-overflow status is expected here for any
    // non-empty input and still means valid, so only the two error statuses tested below reject
    // the body.
    u_strFromUTF8(nullptr, 0, &length, reinterpret_cast<const char*>(b.data()), static_cast<std::int32_t>(b.size()),
                  &status);
    return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_ARGUMENT_ERROR;
}

}  // namespace

std::string ox_cURLString(const URLRequest& request) {
    // A request without a URL renders as the empty text, with no curl command at all.
    if (request.url.absoluteString().empty()) return "";
    std::vector<std::string> parts;
    // -g: curl would read {} and [] in the URL as its own globbing patterns.
    std::string first = "curl -g " + singleQuoted(request.url.absoluteString());
    if (request.httpMethod == "HEAD") first += " --head";
    parts.push_back(std::move(first));
    // An empty method is treated like GET and gets no -X.
    if (!request.httpMethod.empty() && request.httpMethod != "GET" && request.httpMethod != "HEAD") {
        parts.push_back("-X " + singleQuoted(request.httpMethod));
    }
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
        if (name == "Cookie") continue;
        parts.push_back("-H " + singleQuoted(name + ": " + value));
    }
    // An empty body and a body that is not UTF-8 are both left out.
    if (!request.httpBody.empty() && isUTF8(request.httpBody)) {
        // --data-raw: with -d a body starting with "@" would name a file to send.
        parts.push_back("--data-raw " + singleQuoted(std::string(request.httpBody.begin(), request.httpBody.end())));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " \\\n\t";
        out += parts[i];
    }
    return out;
}

}  // namespace ox
