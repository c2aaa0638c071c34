#include "kit/ui/AttributedString+OX.h"

#include <unicode/unistr.h>

#include <memory>


namespace ox {
namespace {

// URLs are nearly always ASCII: those skip ICU's converter. `out` is reused
// across links so the common case allocates nothing.
void toUTF8(std::u16string_view text, std::string& out) {
    // Two branch-free loops: the compiler vectorises both.
    char16_t any = 0;
    for (char16_t c : text) any |= c;
    out.clear();
    if (any >= 0x80) {
        icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
        return;
    }
    out.resize(text.size());
    // Through a local pointer: a char store may alias the string's own, which
    // would reload it each step and keep the loop from vectorising.
    char* to = out.data();
    for (std::size_t i = 0; i < text.size(); ++i) to[i] = char(text[i]);
}

// The first `c` at or after a position, for positions that never go back:
// each unit of the text is looked at once however many links start and fail.
class ForwardFinder {
public:
    ForwardFinder(std::u16string_view text, char16_t c) : text_(text), c_(c) {}
    std::size_t from(std::size_t position) {
        if (searched_ && (found_ == std::u16string_view::npos || found_ >= position)) return found_;
        searched_ = true;
        found_ = text_.find(c_, position);
        return found_;
    }

private:
    std::u16string_view text_;
    char16_t c_;
    bool searched_ = false;
    std::size_t found_ = std::u16string_view::npos;
};

// Calls found(linkText, urlUTF8, range) for each link with a text, in order;
// the URL text lives until the next call. A link is what the pattern
//   \[([^\]]*)\]\(((?:https://|mailto:)[^\)]*)\)
// finds, searched front to back, each search starting after the last match:
// from a '[', the text runs to the first ']', which "(" and a scheme must
// follow, and the URL runs to the first ')' after them. A backtracking
// matcher rescans the rest of the text for every unclosed link; here the
// next ']' and ')' are found once, so the time is linear.
template <class Found>
void forEachLink(std::u16string_view text, Found&& found) {
    static constexpr std::u16string_view schemes[] = {u"https://", u"mailto:"};
    ForwardFinder closeBracket(text, u']'), closeParen(text, u')');
    std::string url;
    for (std::size_t start = text.find(u'['); start != std::u16string_view::npos; start = text.find(u'[', start)) {
        const std::size_t textEnd = closeBracket.from(start + 1);
        if (textEnd == std::u16string_view::npos) return;  // no later '[' has a ']' either
        std::size_t urlStart = textEnd + 2, schemeEnd = 0;
        if (urlStart <= text.size() && text[textEnd + 1] == u'(')
            for (std::u16string_view scheme : schemes)
                if (text.substr(urlStart).starts_with(scheme)) schemeEnd = urlStart + scheme.size();
        if (schemeEnd == 0) {
            ++start;
            continue;
        }
        const std::size_t urlEnd = closeParen.from(schemeEnd);
        if (urlEnd == std::u16string_view::npos) return;  // nor a ')'
        const std::size_t end = urlEnd + 1, textStart = start + 1;
        if (textEnd > textStart) {
            toUTF8(text.substr(urlStart, urlEnd - urlStart), url);
            found(text.substr(textStart, textEnd - textStart), std::string_view(url), TextRange{start, end - start});
        }
        start = end;
    }
}

}  // namespace

std::vector<MarkdownLinkMatch> ox_markdownLinkMatches(std::u16string_view text) {
    std::vector<MarkdownLinkMatch> matches;
    forEachLink(text, [&](std::u16string_view linkText, std::string_view urlText, TextRange range) {
        if (auto url = URL::parse(urlText)) matches.push_back({std::u16string(linkText), std::move(*url), range});
    });
    return matches;
}

AttributedString ox_formattedMarkdownLinks(const AttributedString& text) {
    // One pass, front to back: the text between links is copied once and each
    // link's text goes in its place. Set up at the first link, so a text
    // without links costs its search only.
    AttributedString result;
    AttributedString::RunCursor cursor;
    std::size_t copied = 0;
    std::shared_ptr<const Dictionary> base;  // set at the first link
    bool linked = false;
    forEachLink(text.string(), [&](std::u16string_view linkText, std::string_view urlText, TextRange range) {
        if (!base) {
            Dictionary first = text.attributesAtIndex(0);
            if (auto link = first.find(NSLinkAttributeName); link != first.end()) first.erase(link);
            base = std::make_shared<const Dictionary>(std::move(first));
            result.reserve(text.length());  // links only shorten the text
        }
        result.append(text, {copied, range.location - copied}, cursor);
        copied = range.location;
        // Every link shares the base and builds its URL and dictionary only
        // when read. A URL that does not parse leaves the link as written.
        if (result.appendLink(linkText, base, urlText)) {
            copied = range.end();
            linked = true;
        }
    });
    if (!linked) return text;
    result.append(text, {copied, text.length() - copied}, cursor);
    return result;
}

}  // namespace ox
