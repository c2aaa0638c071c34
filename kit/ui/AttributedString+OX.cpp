#include "kit/ui/AttributedString+OX.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/core/Exception.h"

namespace ox {
namespace {

const icu::RegexPattern& linkPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString(u"\\[([^\\]]*)\\]\\(((?:https://|mailto:)[^\\)]*)\\)"), 0, parseError, status));
        if (U_FAILURE(status)) fatalError("markdown link pattern does not compile");
        return p;
    }();
    return *pattern;
}

// URLs are nearly always ASCII: those skip ICU's converter. `out` is reused
// across links so the common case allocates nothing.
void toUTF8(std::u16string_view text, std::string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x80) {
            out.clear();
            icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
            return;
        }
        out[i] = char(text[i]);
    }
}

// A matcher per thread, reset onto each text: matchers are not thread-safe,
// and making one per call costs more than a short text's search.
icu::RegexMatcher* threadMatcher(const icu::UnicodeString& input) {
    thread_local std::unique_ptr<icu::RegexMatcher> matcher;
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher) {
        matcher.reset(linkPattern().matcher(status));
        if (U_FAILURE(status)) {
            matcher.reset();
            return nullptr;
        }
    }
    matcher->reset(input);
    return matcher.get();
}

// Calls found(linkText, URL&&, range) for each usable link, in order.
template <class Found>
void forEachLink(std::u16string_view text, Found&& found) {
    if (text.empty() || text.size() > std::size_t(INT32_MAX)) return;  // nothing to find / beyond what ICU can index
    // Every link starts with '[': a text without one needs no matcher at all.
    if (text.find(u'[') == std::u16string_view::npos) return;
    // Read-only alias: the matcher reads the caller's characters in place.
    icu::UnicodeString input(false, text.data(), int32_t(text.size()));
    icu::RegexMatcher* m = threadMatcher(input);
    if (!m) return;
    // The matcher outlives the caller's text: leave it pointing at none.
    struct Detach {
        icu::RegexMatcher* m;
        ~Detach() {
            static const icu::UnicodeString none;
            m->reset(none);
        }
    } detach{m};
    UErrorCode status = U_ZERO_ERROR;
    std::string url;
    while (m->find(status) && U_SUCCESS(status)) {
        // The pattern's literals ("[", "](", ")") are one unit each: three
        // offsets give the rest.
        int32_t textStart = m->start(1, status);
        int32_t urlStart = m->start(2, status), urlEnd = m->end(2, status);
        if (U_FAILURE(status)) break;
        int32_t start = textStart - 1, textEnd = urlStart - 2, end = urlEnd + 1;
        if (textEnd <= textStart) continue;
        toUTF8(text.substr(std::size_t(urlStart), std::size_t(urlEnd - urlStart)), url);
        auto parsed = URL::parse(url);
        if (!parsed) continue;
        found(text.substr(std::size_t(textStart), std::size_t(textEnd - textStart)), std::move(*parsed),
              TextRange{std::size_t(start), std::size_t(end - start)});
    }
}

}  // namespace

std::vector<MarkdownLinkMatch> ox_markdownLinkMatches(std::u16string_view text) {
    std::vector<MarkdownLinkMatch> matches;
    forEachLink(text, [&](std::u16string_view linkText, URL&& url, TextRange range) {
        matches.push_back({std::u16string(linkText), std::move(url), range});
    });
    return matches;
}

AttributedString ox_formattedMarkdownLinks(const AttributedString& text) {
    // The links first, so the result is allocated once; then one pass, front to
    // back: the text between links is copied once and each link's text goes
    // in its place.
    struct Link {
        TextRange range;
        std::u16string_view text;
        Value url;
    };
    std::vector<Link> links;
    std::size_t removed = 0;
    forEachLink(text.string(), [&](std::u16string_view linkText, URL&& url, TextRange range) {
        removed += range.length - linkText.size();
        links.push_back({range, linkText, Value(std::move(url))});
    });
    if (links.empty()) return text;
    Dictionary base = text.attributesAtIndex(0);
    const std::string linkKey(NSLinkAttributeName);
    base.erase(linkKey);
    // Where the link goes among the base's keys, so each link's copy is built in order.
    const auto linkPosition = base.lower_bound(linkKey);
    AttributedString result;
    result.reserve(text.length() - removed, 2 * links.size() + 1);
    std::size_t copied = 0;
    for (Link& link : links) {
        result.append(text, {copied, link.range.location - copied});
        auto attributes = std::make_shared<Dictionary>();
        attributes->insert(base.begin(), linkPosition);
        attributes->emplace_hint(attributes->end(), linkKey, std::move(link.url));
        attributes->insert(linkPosition, base.end());
        result.append(link.text, std::move(attributes));
        copied = link.range.end();
    }
    result.append(text, {copied, text.length() - copied});
    return result;
}

}  // namespace ox
