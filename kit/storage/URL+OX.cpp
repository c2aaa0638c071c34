/*
 * Query-string helpers for URL: appending items, replacing items by name, and reading them back as
 * a list or as maps. Every helper edits raw text. split() cuts an absolute URL at the first "#"
 * and then at the first "?", and rebuild() joins the head, the new query and the fragment and
 * parses the result again. Names and values are percent-encoded with a set narrower than the
 * query's own, without "&", "=", "+" or "#", and are decoded with libcurl's curl_easy_unescape.
 * Appending to a URL that split() rejects raises an assertion. The dictionary variants raise
 * parameter assertions for values of the wrong kind or for empty arrays.
 */
#include "kit/storage/URL+OX.h"

#include <curl/curl.h>


#include "kit/logging/OXNullability.h"
#include "platform/core/Exception.h"

namespace ox {

namespace {

// Owns a string allocated by libcurl and releases it with curl_free when it leaves scope.
struct CurlText {
    char* p = nullptr;
    ~CurlText() { curl_free(p); }
};

// A URL's text split by the generic syntax every scheme shares (RFC 3986):
// everything before the query, which stays as it is, the query (after the
// first "?" ahead of any "#") and the fragment (after the first "#").
struct Split {
    std::string_view head;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// Absent for a text that is no absolute URL.
std::optional<Split> split(const URL& url) {
    std::string_view text = url.absoluteString();
    if (!URL::isAbsolute(text)) return std::nullopt;
    Split parts;
    if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (std::size_t question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.head = text;
    return parts;
}

// The URL with its query replaced; nothing else changes.
std::optional<URL> rebuild(const Split& parts, const std::optional<std::string>& query) {
    std::string text(parts.head);
    // An absent query drops the "?", while an empty one keeps it.
    if (query) text += "?" + *query;
    if (parts.fragment) text += "#" + std::string(*parts.fragment);
    return ox_checkNonnull(URL::parse(text));
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Query characters that stay as they are: the query's set without the item
// separators and "+", which some readers take for a space.
bool staysInQuery(unsigned char c) {
    // Everything else is escaped, for example "&", "=", "+", "#", "%", space and every byte from
    // 0x80 up, so "a b&c" becomes "a%20b%26c".
    if (isUnreserved(c)) return true;
    switch (c) {
        case '!': case '$': case '\'': case '(': case ')': case '*': case ',': case ';':
        case ':': case '@': case '/': case '?':
            return true;
        default:
            return false;
    }
}

std::string encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (staysInQuery(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string decode(std::string_view s) {
    // curl_easy_unescape reads a length of 0 as "up to the NUL": the rest of the URL.
    if (s.empty()) return {};
    int length = 0;
    CurlText t;
    // A null handle is allowed. Only %XX sequences are decoded, so "+" stays a plus sign.
    t.p = curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &length);
    // If libcurl returns null, the raw text is returned unchanged.
    return t.p ? std::string(t.p, static_cast<std::size_t>(length)) : std::string(s);
}

// An item with no value encodes as the bare name; an empty value encodes as "name=".
std::string encodeItem(const URLQueryItem& item) {
    std::string text = encode(item.name);
    if (item.value) text += "=" + encode(*item.value);
    return text;
}

// The query's items as written, each "name" or "name=value".
std::vector<std::string_view> rawItems(std::string_view query) {
    std::vector<std::string_view> items;
    if (query.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = query.find('&', start);
        items.push_back(query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return items;
}

URLQueryItem decodeItem(std::string_view raw) {
    // Only the first "=" separates: "a=b=c" gives name "a" and value "b=c". With no "=", the value
    // is absent.
    std::size_t eq = raw.find('=');
    if (eq == std::string_view::npos) return {decode(raw), std::nullopt};
    return {decode(raw.substr(0, eq)), decode(raw.substr(eq + 1))};
}

Split splitOrRaise(const URL& url) {
    std::optional<Split> parts = split(url);
    if (!parts) {
        raiseAssertion("components", "-[NSURL(OX) ox_URLByAppendingQueryItems:]", "NSURL+OX", __LINE__,
                       stringWithFormat("Could not parse URL %@", url.absoluteString()));
    }
    return *parts;
}

std::optional<URL> appendEncoded(const URL& url, const std::vector<std::string>& encodedItems) {
    Split parts = splitOrRaise(url);
    std::string text(parts.query.value_or(""));
    // An "&" is written only after a nonempty existing query, so "?" followed by new items stays
    // well-formed. The existing query is kept exactly as written.
    bool separate = !text.empty();
    for (const std::string& item : encodedItems) {
        if (separate) text += '&';
        text += item;
        separate = true;
    }
    return rebuild(parts, text);
}

std::string_view kindName(const Value& v) { return Value::kindName(v.kind()); }

}  // namespace

std::optional<URL> ox_URLByAppendingQueryItems(const URL& url, const std::vector<URLQueryItem>& queryItems) {
    // An empty list returns the URL without parsing it, so even a URL that is not absolute passes
    // through.
    if (queryItems.empty()) return url;
    std::vector<std::string> encoded;
    encoded.reserve(queryItems.size());
    for (const URLQueryItem& item : queryItems) encoded.push_back(encodeItem(item));
    return appendEncoded(url, encoded);
}

std::optional<URL> ox_URLByReplacingQueryItemsWithName(const URL& url, std::string_view name,
                                                       const std::optional<std::string>& value) {
    std::optional<Split> parts = split(url);
    // Unlike appending, a URL that is not absolute yields an empty result here instead of raising.
    if (!parts) return ox_checkNonnull(std::optional<URL>());
    // With no query, the URL is returned unchanged, and a name that is not present is never added.
    if (!parts->query) return url;
    std::string text;
    bool first = true;
    for (std::string_view raw : rawItems(*parts->query)) {
        if (!first) text += '&';
        first = false;
        // Names are compared after decoding, so "a%20b" matches "a b". Every match is replaced by
        // the newly encoded item, and all other items are kept byte for byte.
        text += decodeItem(raw).name == name ? encodeItem({std::string(name), value}) : std::string(raw);
    }
    return rebuild(*parts, text);
}

std::optional<URL> ox_URLByAppendingQueryDictionary(const URL& url, const Dictionary& queryDictionary) {
    if (queryDictionary.empty()) return url;
    std::vector<std::string> encoded;
    // Items follow the dictionary's iteration order.
    for (const auto& [key, value] : queryDictionary) {
        if (!value.string()) {
            raiseParameterAssertion("[value isKindOfClass:NSString.class]",
                                    "-[NSURL(OX) ox_URLByAppendingQueryDictionary:]", "NSURL+OX", __LINE__,
                                    stringWithFormat("Values of queryDictionary must be of class NSString only. "
                                                     "Found a value %@ with class %@",
                                                     value, std::string(kindName(value))));
        }
        encoded.push_back(encodeItem({key, *value.string()}));
    }
    return appendEncoded(url, encoded);
}

std::optional<URL> ox_URLByAppendingQueryArrayDictionary(const URL& url, const Dictionary& queryArrayDictionary) {
    if (queryArrayDictionary.empty()) return url;
    std::vector<std::string> encoded;
    constexpr const char* operation = "-[NSURL(OX) ox_URLByAppendingQueryArrayDictionary:]";
    for (const auto& [key, value] : queryArrayDictionary) {
        const Array* list = value.array();
        if (!list) {
            raiseParameterAssertion("[value isKindOfClass:NSArray.class]", operation, "NSURL+OX", __LINE__,
                                    stringWithFormat("Values of queryArrayDictionary must be of class NSArray only. "
                                                     "Found a value %@ with class %@",
                                                     value, std::string(kindName(value))));
        }
        if (list->empty()) {
            raiseParameterAssertion("value.count > 0", operation, "NSURL+OX", __LINE__,
                                    stringWithFormat("Values of queryArrayDictionary must have at least one entry, "
                                                     "but empty array given for key: %@",
                                                     key));
        }
        // One item per element under the same key, so {"k": ["1", "2"]} appends "k=1&k=2".
        for (const Value& element : *list) {
            if (!element.string()) {
                raiseParameterAssertion("[item isKindOfClass:NSString.class]", operation, "NSURL+OX", __LINE__,
                                        stringWithFormat("Values of items in queryArrayDictionary items must be of "
                                                         "class NSString only. Found a value %@ with class %@",
                                                         element, std::string(kindName(element))));
            }
            encoded.push_back(encodeItem({key, *element.string()}));
        }
    }
    return appendEncoded(url, encoded);
}

std::optional<std::vector<URLQueryItem>> ox_queryItems(const URL& url) {
    std::optional<Split> parts = split(url);
    // Absent when there is no "?" at all; an empty vector for a query that is present but empty.
    if (!parts || !parts->query) return std::nullopt;
    std::vector<URLQueryItem> items;
    for (std::string_view raw : rawItems(*parts->query)) items.push_back(decodeItem(raw));
    return items;
}

std::map<std::string, std::string> ox_queryDictionary(const URL& url) {
    std::map<std::string, std::string> out;
    for (const URLQueryItem& item : ox_queryItems(url).value_or(std::vector<URLQueryItem>{})) {
        // A later duplicate overwrites an earlier one, so "a=1&a=2" gives a = "2". Items with no
        // value map to "".
        out.insert_or_assign(item.name, item.value.value_or(""));
    }
    return out;
}

std::map<std::string, std::vector<std::string>> ox_queryArrayDictionary(const URL& url) {
    std::map<std::string, std::vector<std::string>> out;
    for (const URLQueryItem& item : ox_queryItems(url).value_or(std::vector<URLQueryItem>{})) {
        // Keeps every value in order, so "a=1&a" gives a = ["1", ""].
        out[item.name].push_back(item.value.value_or(""));
    }
    return out;
}

}  // namespace ox
