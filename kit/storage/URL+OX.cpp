#include "kit/storage/URL+OX.h"

#include <curl/curl.h>

#include <memory>

#include "kit/logging/OXNullability.h"
#include "platform/core/Exception.h"

namespace ox {

namespace {

struct CurlURL {
    CURLU* h = curl_url();
    ~CurlURL() { curl_url_cleanup(h); }
};

struct CurlText {
    char* p = nullptr;
    ~CurlText() { curl_free(p); }
};

// The URL's components, or absent when libcurl cannot parse it.
std::unique_ptr<CurlURL> parse(const URL& url) {
    auto u = std::make_unique<CurlURL>();
    if (!u->h || url.absoluteString().empty() ||
        curl_url_set(u->h, CURLUPART_URL, url.absoluteString().c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return nullptr;
    }
    return u;
}

// The query as written, absent when there is none.
std::optional<std::string> part(const CurlURL& u, CURLUPart which);
std::optional<std::string> rawQuery(const CurlURL& u) { return part(u, CURLUPART_QUERY); }

std::optional<std::string> part(const CurlURL& u, CURLUPart which) {
    CurlText t;
    if (curl_url_get(u.h, which, &t.p, 0) != CURLUE_OK || !t.p) return std::nullopt;
    return std::string(t.p);
}

// The URL with its query replaced. The text is put together here: libcurl
// would change the case of percent-escapes in a query set on its own.
std::optional<URL> rebuild(CurlURL& u, const std::optional<std::string>& query) {
    const std::optional<std::string> fragment = part(u, CURLUPART_FRAGMENT);
    std::optional<std::string> text;
    if (curl_url_set(u.h, CURLUPART_QUERY, nullptr, 0) == CURLUE_OK &&
        curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK) {
        text = part(u, CURLUPART_URL);
    }
    std::optional<URL> out;
    if (text) {
        // libcurl wrote the rest and the query holds only encoded items, so the
        // whole needs no second parse by libcurl.
        if (query) *text += "?" + *query;
        if (fragment) *text += "#" + *fragment;
        out = URL::parse(*text);
    }
    ox_checkNonnull(out);
    return out;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Query characters that stay as they are: the query's set without the item
// separators and "+", which some readers take for a space.
bool staysInQuery(unsigned char c) {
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
    int length = 0;
    CurlText t;
    t.p = curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &length);
    return t.p ? std::string(t.p, static_cast<std::size_t>(length)) : std::string(s);
}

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
    std::size_t eq = raw.find('=');
    if (eq == std::string_view::npos) return {decode(raw), std::nullopt};
    return {decode(raw.substr(0, eq)), decode(raw.substr(eq + 1))};
}

std::unique_ptr<CurlURL> parseOrRaise(const URL& url) {
    auto u = parse(url);
    if (!u) {
        raiseAssertion("components", "-[NSURL(OX) ox_URLByAppendingQueryItems:]", "NSURL+OX", __LINE__,
                       stringWithFormat("Could not parse URL %@", url.absoluteString()));
    }
    return u;
}

std::optional<URL> appendEncoded(const URL& url, const std::vector<std::string>& encodedItems) {
    auto u = parseOrRaise(url);
    std::optional<std::string> query = rawQuery(*u);
    std::string text = query.value_or("");
    bool separate = !text.empty();
    for (const std::string& item : encodedItems) {
        if (separate) text += '&';
        text += item;
        separate = true;
    }
    return rebuild(*u, text);
}

std::string_view kindName(const Value& v) { return Value::kindName(v.kind()); }

}  // namespace

std::optional<URL> ox_URLByAppendingQueryItems(const URL& url, const std::vector<URLQueryItem>& queryItems) {
    if (queryItems.empty()) return url;
    std::vector<std::string> encoded;
    encoded.reserve(queryItems.size());
    for (const URLQueryItem& item : queryItems) encoded.push_back(encodeItem(item));
    return appendEncoded(url, encoded);
}

std::optional<URL> ox_URLByReplacingQueryItemsWithName(const URL& url, std::string_view name,
                                                       const std::optional<std::string>& value) {
    auto u = parse(url);
    if (!u) return ox_checkNonnull(std::optional<URL>());
    std::optional<std::string> query = rawQuery(*u);
    if (!query) return rebuild(*u, std::nullopt);
    std::string text;
    bool first = true;
    for (std::string_view raw : rawItems(*query)) {
        if (!first) text += '&';
        first = false;
        text += decodeItem(raw).name == name ? encodeItem({std::string(name), value}) : std::string(raw);
    }
    return rebuild(*u, text);
}

std::optional<URL> ox_URLByAppendingQueryDictionary(const URL& url, const Dictionary& queryDictionary) {
    if (queryDictionary.empty()) return url;
    std::vector<std::string> encoded;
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
    auto u = parse(url);
    if (!u) return std::nullopt;
    std::optional<std::string> query = rawQuery(*u);
    if (!query) return std::nullopt;
    std::vector<URLQueryItem> items;
    for (std::string_view raw : rawItems(*query)) items.push_back(decodeItem(raw));
    return items;
}

std::map<std::string, std::string> ox_queryDictionary(const URL& url) {
    std::map<std::string, std::string> out;
    for (const URLQueryItem& item : ox_queryItems(url).value_or(std::vector<URLQueryItem>{})) {
        out.insert_or_assign(item.name, item.value.value_or(""));
    }
    return out;
}

std::map<std::string, std::vector<std::string>> ox_queryArrayDictionary(const URL& url) {
    std::map<std::string, std::vector<std::string>> out;
    for (const URLQueryItem& item : ox_queryItems(url).value_or(std::vector<URLQueryItem>{})) {
        out[item.name].push_back(item.value.value_or(""));
    }
    return out;
}

}  // namespace ox
