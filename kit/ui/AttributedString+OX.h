#pragma once
// Markdown-style links in styled text: "[text](https://…)" or "[text](mailto:…)"
// becomes the link text carrying a link to the URL.
//
//   auto s = ox::AttributedString::fromUTF8("See [docs](https://example.com/d)", {{"font", "Body"}});
//   ox::ox_formattedMarkdownLinks(s).utf8();  // "See docs", "docs" linked and in "Body"
//
// A link is what the pattern \[([^\]]*)\]\(((?:https://|mailto:)[^\)]*)\)
// finds, searching on after each match: the text runs to the first "]", the
// URL to the first ")". Only the two schemes match, written in lower case; a
// link with an empty text or a URL that does not parse stays as written.
// Ranges count UTF-16 units. The time is linear in the text's length, also
// for links left unclosed.
//
// Threading: pure functions, any thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"
#include "platform/ui/AttributedString.h"

namespace ox {

struct MarkdownLinkMatch {
    std::u16string text;  // the link text
    URL url;
    TextRange range;      // the whole "[text](url)"
    friend bool operator==(const MarkdownLinkMatch&, const MarkdownLinkMatch&) = default;
};

// The links in the text, in order.
std::vector<MarkdownLinkMatch> ox_markdownLinkMatches(std::u16string_view text);

// Each link replaced by its text, with the link attribute set to its URL and
// every other attribute of the styled text's first character; the receiver
// itself when there are no links.
AttributedString ox_formattedMarkdownLinks(const AttributedString& text);

}  // namespace ox
