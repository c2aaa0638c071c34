#pragma once
// A request as a curl command line, for debugging output: the quoted URL
// (" --head" for HEAD), "-X METHOD" unless GET or HEAD, one "-H 'Name: value'"
// per header field except Cookie, in the request's order, and "-d 'body'" when
// the body is UTF-8; the parts joined by " \\\n\t" so each option starts an
// indented line. Quoting follows the POSIX shell: inside single quotes a "'"
// becomes '\'' and inside the URL's double quotes \, ", $ and ` get a
// backslash, so a pasted command passes the text exactly and runs nothing else.
// Ordinary values come out unchanged.
//
//   std::cerr << ox::ox_cURLString(request);
//   // curl "https://gateway.example.com/usage" <backslash, line break, tab>-X POST <…>-d '{}'
//
// Threading: a pure function; any thread.

#include <string>

#include "platform/net/URLRequest.h"

namespace ox {

// The empty text for a request without a URL.
std::string ox_cURLString(const URLRequest& request);

}  // namespace ox
