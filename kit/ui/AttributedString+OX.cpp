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

// Calls found(linkText, urlUTF8, range) for each link with a text, in order;
// the URL text lives until the next call.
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
        found(text.substr(std::size_t(textStart), std::size_t(textEnd - textStart)), std::string_view(url),
              TextRange{std::size_t(start), std::size_t(end - start)});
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
