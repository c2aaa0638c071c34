#pragma once
// What a task asks for: the URL, the method, header fields, a body and an
// optional timeout that replaces the session's idle timeout for this request.
// Header names and values are checked when set: a name that is no HTTP token
// or a value holding CR, LF or NUL is a programming error (it would let one
// header smuggle in others) and raises.
//
//   ox::URLRequest request(*ox::URL::parse("https://gateway.example.com/usage"));
//   request.httpMethod = "POST";
//   request.setValue("application/json", "Content-Type");
//   request.httpBody = ox::Bytes(json.begin(), json.end());
//
// Threading: a plain value; copy it to hand it to another thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Value.h"

namespace ox {

struct URLRequest {
    URLRequest() = default;
    explicit URLRequest(URL url) : url(std::move(url)) {}

    URL url;
    std::string httpMethod = "GET";
    Bytes httpBody;
    std::optional<std::chrono::milliseconds> timeoutInterval;

    // Replaces every field of that name (case-insensitive); an empty value removes it.
    void setValue(std::string_view value, std::string_view field);
    // Appends one more field of that name.
    void addValue(std::string_view value, std::string_view field);
    // The fields of that name joined by ", ", absent when none.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    const std::vector<std::pair<std::string, std::string>>& allHTTPHeaderFields() const { return headers_; }

private:
    std::vector<std::pair<std::string, std::string>> headers_;
};

namespace detail {
bool isHTTPToken(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace ox
