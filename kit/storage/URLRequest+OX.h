#pragma once
// A request as a curl command line, for debugging output: "curl -g" and the
// URL (" --head" for HEAD), "-X 'METHOD'" unless GET or HEAD, one
// "-H 'Name: value'" per header field except Cookie, in the request's order,
// and "--data-raw 'body'" when the body is UTF-8; the parts joined by
// " \\\n\t" so each option starts an indented line. Every part is in single
// quotes (a "'" inside becomes '\''), where neither a POSIX shell nor an
// interactive bash's history expansion ("!") changes anything, so a pasted
// command passes the texts exactly and runs nothing else; -g keeps curl from
// globbing {} and [] in the URL, and --data-raw from reading a body that
// starts with "@" as a file name.
//
//   std::cerr << ox::ox_cURLString(request);
//   // curl -g 'https://gateway.example.com/usage' <backslash, line break, tab>-X 'POST' <…>--data-raw '{}'
//
// Threading: a pure function; any thread.

#include <string>

#include "platform/net/URLRequest.h"

namespace ox {

// The empty text for a request without a URL.
std::string ox_cURLString(const URLRequest& request);

}  // namespace ox
