#pragma once
// Query helpers on URLs: append query items, replace the values of named
// items, append from a dictionary of texts or of lists of texts, and read the
// query back as items, as a dictionary or as a dictionary of lists. Each
// builder returns a new URL and leaves its argument alone. Only the query
// changes: the URL's text is split by the generic syntax every scheme shares
// (the query runs from the first "?" to the first "#"), so mailto:, data:,
// urn: or myapp:open?id=1 work as https: does, and the rest (scheme, case,
// "." and ".." segments, escapes) stays exactly as written. Names and values are percent-decoded when read
// and percent-encoded when written (characters outside the query's set, and
// "&", "=", "+" and "#", so that every value reads back as it was written).
// Existing items keep their encoding.
//
//   ox::URL u = *ox::URL::parse("https://example.com/p?x=0");
//   auto v = ox::ox_URLByAppendingQueryItems(u, {{"a", "1"}, {"b", std::nullopt}});   // ?x=0&a=1&b
//   ox::ox_queryDictionary(*v);   // {a = 1; b = ""; x = 0}
//
// Programming errors raise: a URL without a scheme handed to an appending builder
// (NSInternalInconsistencyException, "Could not parse URL <url>"), and a
// dictionary value of the wrong kind (NSInvalidArgumentException, "Values of
// queryDictionary must be of class NSString only. Found a value <v> with class
// <kind>", and the queryArrayDictionary messages for lists, empty lists and
// their elements). A URL that cannot be rebuilt gives absent after the
// nullability line.
//
// Threading: pure functions; any thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace ox {

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

// An empty list gives the URL itself.
std::optional<URL> ox_URLByAppendingQueryItems(const URL& url, const std::vector<URLQueryItem>& queryItems);
// Every item named exactly `name` gets `value`, in its place; nothing is added.
std::optional<URL> ox_URLByReplacingQueryItemsWithName(const URL& url, std::string_view name,
                                                       const std::optional<std::string>& value);
// One item per entry, in the dictionary's order; values must be texts.
std::optional<URL> ox_URLByAppendingQueryDictionary(const URL& url, const Dictionary& queryDictionary);
// One item per element of each entry's list, in list order; values must be
// non-empty lists of texts.
std::optional<URL> ox_URLByAppendingQueryArrayDictionary(const URL& url, const Dictionary& queryArrayDictionary);

// Absent when the URL has no "?" or no scheme; an empty query has no items.
std::optional<std::vector<URLQueryItem>> ox_queryItems(const URL& url);
// A later item replaces an earlier one of the same name; no value reads as "".
std::map<std::string, std::string> ox_queryDictionary(const URL& url);
std::map<std::string, std::vector<std::string>> ox_queryArrayDictionary(const URL& url);

}  // namespace ox
