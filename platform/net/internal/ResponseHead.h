#pragma once
// What a session reads from a server besides the body: the lines of a response
// head and the redirect target they name, and the check every URL passes
// before a hop starts. Not API: URLSession is the only user; they stand apart
// so that they can be fuzzed on their own.
//
//   HTTPURLResponse::HeaderFields fields;
//   for (auto line : lines) if (readHeadLine(line, fields) == HeadLine::End) break;
//   if (auto next = redirectTarget(url, fields)) vet(*next, policy);
//
// Threading: pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/AppTransportSecurity.h"
#include "platform/net/HTTPURLResponse.h"

namespace ox::net_detail {

// The result of checking one URL (the first or a redirect target) before use.
struct VettedURL {
    std::int64_t error = 0;  // an NSURLError code, 0 when fine
    std::string url;         // normalized by the transport's own parser
    std::string scheme, host;
    std::optional<long> port;
};

// Decided on the transport library's own parse, so that the host checked is
// the host it will connect to. No name lookup happens here.
VettedURL vet(std::string_view text, const AppTransportSecurity& policy);

enum class HeadLine { StatusLine, Field, End };

// One line of a response head as the transport hands it over (its line ending
// included or not). A status line starts the fields afresh (an interim or a
// redirect's head came before), a line starting with white space continues
// the last field, a line without a colon is skipped, a blank line ends the head.
HeadLine readHeadLine(std::string_view line, HTTPURLResponse::HeaderFields& fields);

// The last Location field resolved against `from`, the URL that sent it;
// absent when there is none or it does not resolve.
std::optional<std::string> redirectTarget(const std::string& from, const HTTPURLResponse::HeaderFields& fields);

}  // namespace ox::net_detail
