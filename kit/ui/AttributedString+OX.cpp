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

std::u16string_view group(const icu::RegexMatcher& m, int32_t n, std::u16string_view text, UErrorCode& status) {
    int32_t start = m.start(n, status), end = m.end(n, status);
    if (U_FAILURE(status) || start < 0) return {};
    return text.substr(std::size_t(start), std::size_t(end - start));
}

}  // namespace

std::vector<MarkdownLinkMatch> ox_markdownLinkMatches(std::u16string_view text) {
    std::vector<MarkdownLinkMatch> matches;
    if (text.size() > std::size_t(INT32_MAX)) return matches;  // beyond what ICU can index
    // Read-only alias: the matcher reads the caller's characters in place.
    icu::UnicodeString input(false, text.data(), int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(linkPattern().matcher(input, status));
    if (U_FAILURE(status)) return matches;
    while (m->find(status) && U_SUCCESS(status)) {
        std::u16string_view linkText = group(*m, 1, text, status);
        std::u16string_view urlText = group(*m, 2, text, status);
        if (U_FAILURE(status)) break;
        if (linkText.empty()) continue;
        std::string url;
        icu::UnicodeString(false, urlText.data(), int32_t(urlText.size())).toUTF8String(url);
        auto parsed = URL::parse(url);
        if (!parsed) continue;
        auto start = std::size_t(m->start(status)), end = std::size_t(m->end(status));
        matches.push_back({std::u16string(linkText), std::move(*parsed), {start, end - start}});
    }
    return matches;
}

AttributedString ox_formattedMarkdownLinks(const AttributedString& text) {
    std::vector<MarkdownLinkMatch> matches = ox_markdownLinkMatches(text.string());
    if (matches.empty()) return text;
    const Dictionary& base = text.attributesAtIndex(0);
    // One pass, front to back: the text between links is copied once and each
    // link's text goes in its place.
    AttributedString result;
    result.reserve(text.length());
    std::size_t copied = 0;
    for (auto& match : matches) {
        result.append(text, {copied, match.range.location - copied});
        Dictionary attributes = base;
        attributes.insert_or_assign(std::string(NSLinkAttributeName), Value(std::move(match.url)));
        result.append(match.text, std::move(attributes));
        copied = match.range.end();
    }
    result.append(text, {copied, text.length() - copied});
    return result;
}

}  // namespace ox
