#pragma once
// The head of an HTTP response as a task received it: the URL that answered
// (the last one after redirects), the status code and the header fields, with
// the MIME type (the Content-Type without parameters, lower-cased), the text
// encoding name (its charset parameter), the declared length and a suggested
// file name derived from them. Any status is a response, 404 and 500 included.
//
//   if (response && response->statusCode() == 200 && response->MIMEType() == "image/png") use(location);
//   auto etag = response->valueForHTTPHeaderField("ETag");
//
// Threading: immutable; share freely between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Value.h"

namespace ox {

class HTTPURLResponse {
public:
    using HeaderFields = std::vector<std::pair<std::string, std::string>>;

    HTTPURLResponse(URL url, int statusCode, HeaderFields headerFields);

    const URL& url() const { return url_; }
    int statusCode() const { return statusCode_; }
    // In arrival order, names as the server spelled them.
    const HeaderFields& headerFields() const { return headers_; }
    // Fields of that name (case-insensitive) joined by ", "; absent when none.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    // Name → joined value, names as first seen.
    Dictionary allHeaderFields() const;

    const std::optional<std::string>& MIMEType() const { return mimeType_; }
    const std::optional<std::string>& textEncodingName() const { return textEncoding_; }
    // The Content-Length, or -1 when none was declared.
    std::int64_t expectedContentLength() const { return expectedLength_; }
    // A bare file name (never a path): the Content-Disposition file name, else
    // the URL's last path component, else the host, else "Unknown".
    std::string suggestedFilename() const;

private:
    URL url_;
    int statusCode_;
    HeaderFields headers_;
    std::optional<std::string> mimeType_, textEncoding_;
    std::int64_t expectedLength_ = -1;
};

}  // namespace ox
