#include "kit/ui/AttributedString+OX.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <thread>

namespace ox {

void PrintTo(const MarkdownLinkMatch& m, std::ostream* os) {
    *os << AttributedString(m.text).utf8() << " -> " << m.url.absoluteString() << " at {" << m.range.location << ", "
        << m.range.length << "}";
}

namespace {

using TextRun = AttributedString::Run;

Value link(const char* url) { return Value(URL(url)); }

TEST(MarkdownLinksTest, MatchesCarryTextURLAndUTF16Range) {
    struct Case {
        const char16_t* text;
        std::vector<MarkdownLinkMatch> want;
    } cases[] = {
        {u"[a](https://x.org)", {{u"a", URL("https://x.org"), {0, 18}}}},
        // é is one unit, the emoji two: the link starts at 4.
        {u"é😀 [a](https://x.org)", {{u"a", URL("https://x.org"), {4, 18}}}},
        {u"[😀](mailto:z@y.org) [b](https://q.io/p?x=1)",
         {{u"😀", URL("mailto:z@y.org"), {0, 20}}, {u"b", URL("https://q.io/p?x=1"), {21, 23}}}},
        {u"[](https://x.org) [a](http://x.org) [a](HTTPS://x.org) [a](ftp://x.org) [a] (https://x.org)", {}},
        // A URL that does not parse is skipped, the link after it still found.
        {u"[bad](https://a b) [ok](https://x.org)", {{u"ok", URL("https://x.org"), {19, 19}}}},
        // A URL with non-ASCII characters reaches the URL as UTF-8.
        {u"[ü](https://例え.jp/ä?q=€)", {{u"ü", URL("https://例え.jp/ä?q=€"), {0, 24}}}},
        {u"no links", {}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        std::u16string text(c.text);
        EXPECT_EQ(ox_markdownLinkMatches(text), c.want) << AttributedString(text).utf8();
    }
}

TEST(MarkdownLinksTest, LinksTakeTheFirstCharactersStyle) {
    const Dictionary body{{"font", Value("Body")}};
    const Dictionary first{{"font", Value("Title")}, {std::string(NSLinkAttributeName), link("https://old.example")}};
    auto text = AttributedString::fromUTF8("See [docs](https://example.com/docs) and [mail](mailto:a@example.com)", body);
    text.setAttributes(first, {0, 1});

    AttributedString out = ox_formattedMarkdownLinks(text);
    EXPECT_EQ(out.utf8(), "See docs and mail");
    auto linked = [&](const char* url) {
        Dictionary d = first;
        d[std::string(NSLinkAttributeName)] = link(url);  // the new link wins over the first character's
        return d;
    };
    EXPECT_EQ(out.runs(), (std::vector<TextRun>{{{0, 1}, first},
                                                {{1, 3}, body},
                                                {{4, 4}, linked("https://example.com/docs")},
                                                {{8, 5}, body},
                                                {{13, 4}, linked("mailto:a@example.com")}}));
}

TEST(MarkdownLinksTest, ALinkAtTheStartTakesTheStyleOfItsOwnBracket) {
    const Dictionary title{{"font", Value("Title")}}, body{{"font", Value("Body")}};
    auto text = AttributedString::fromUTF8("[a](https://x.org)b", body);
    text.setAttributes(title, {0, 1});
    Dictionary linked = title;
    linked[std::string(NSLinkAttributeName)] = link("https://x.org");
    AttributedString out = ox_formattedMarkdownLinks(text);
    EXPECT_EQ(out.utf8(), "ab");
    EXPECT_EQ(out.runs(), (std::vector<TextRun>{{{0, 1}, linked}, {{1, 1}, body}}));
}

// The text between links keeps its own runs, however many; a link whose URL
// does not parse stays as written and the next one is still formatted.
TEST(MarkdownLinksTest, TextBetweenLinksKeepsItsRuns) {
    const Dictionary body{{"font", Value("Body")}}, bold{{"font", Value("Bold")}}, title{{"font", Value("Title")}};
    auto text = AttributedString::fromUTF8("ab [x](https://a b) cd [ok](https://x.org) ef", body);
    text.setAttributes(bold, {1, 4});
    text.setAttributes(bold, {20, 2});
    text.setAttributes(title, {43, 2});
    Dictionary linked = body;
    linked[std::string(NSLinkAttributeName)] = link("https://x.org");
    AttributedString out = ox_formattedMarkdownLinks(text);
    EXPECT_EQ(out.utf8(), "ab [x](https://a b) cd ok ef");
    EXPECT_EQ(out.runs(), (std::vector<TextRun>{{{0, 1}, body},
                                                {{1, 4}, bold},
                                                {{5, 15}, body},
                                                {{20, 2}, bold},
                                                {{22, 1}, body},
                                                {{23, 2}, linked},
                                                {{25, 1}, body},
                                                {{26, 2}, title}}));
}

TEST(MarkdownLinksTest, TextWithoutUsableLinksStaysAsWritten) {
    const Dictionary body{{"font", Value("Body")}};
    for (const char* s : {"See [docs](http://example.com)", "See [](https://example.com)", "[a](https://exa mple.com)", "plain", ""}) {
        auto text = AttributedString::fromUTF8(s, body);
        EXPECT_EQ(ox_formattedMarkdownLinks(text), text) << s;
    }
}

TEST(MarkdownLinksTest, SurrogatePairsBeforeALinkKeepTheTextIntact) {
    auto text = AttributedString::fromUTF8("👋🏽 héllo [wörld](https://x.org) 🎉");
    AttributedString out = ox_formattedMarkdownLinks(text);
    EXPECT_EQ(out.utf8(), "👋🏽 héllo wörld 🎉");
    TextRange range;
    EXPECT_EQ(out.attributesAtIndex(11, &range).at(std::string(NSLinkAttributeName)), link("https://x.org"));
    EXPECT_EQ(range, (TextRange{11, 5}));
}

// The pattern as a backtracking matcher runs it: what the scanner must agree with.
std::vector<MarkdownLinkMatch> patternMatches(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString(u"\\[([^\\]]*)\\]\\(((?:https://|mailto:)[^\\)]*)\\)"), 0, parseError, status));
    icu::UnicodeString input(false, text.data(), int32_t(text.size()));
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
    std::vector<MarkdownLinkMatch> out;
    while (m->find(status) && U_SUCCESS(status)) {
        const auto at = [&](int32_t i) { return std::size_t(i); };
        const std::size_t textStart = at(m->start(1, status)), textEnd = at(m->end(1, status));
        const std::size_t urlStart = at(m->start(2, status)), urlEnd = at(m->end(2, status));
        if (textEnd == textStart) continue;
        std::string url;
        icu::UnicodeString(false, text.data() + urlStart, int32_t(urlEnd - urlStart)).toUTF8String(url);
        if (auto parsed = URL::parse(url))
            out.push_back({std::u16string(text.substr(textStart, textEnd - textStart)), *parsed,
                           {textStart - 1, urlEnd + 1 - (textStart - 1)}});
    }
    return out;
}

TEST(MarkdownLinksTest, FindsWhatThePatternFinds) {
    // Texts made of the pieces links are made of, in every order a seeded
    // generator comes up with: nested, unclosed and broken links.
    const std::u16string_view pieces[] = {u"[", u"]", u"(", u")", u"a", u"https://", u"mailto:", u"x.org",
                                          u" ", u"😀", u"é", u"](", u"[b]", u"](https://y.io", u"[c](https://z.net)"};
    std::mt19937 rng(20261217);
    int withLinks = 0;
    for (int i = 0; i < 3000; ++i) {
        std::u16string text;
        for (std::size_t n = rng() % 24; n > 0; --n) text += pieces[rng() % std::size(pieces)];
        const auto want = patternMatches(text);
        withLinks += !want.empty();
        ASSERT_EQ(ox_markdownLinkMatches(text), want) << AttributedString(text).utf8();
    }
    EXPECT_GT(withLinks, 100);  // the pieces do make links
}

TEST(MarkdownLinksTest, UnclosedLinksDoNotRescanTheRest) {
    // A backtracking search reads the rest of the text again from every
    // unclosed start: at these sizes that would take many minutes, one
    // pass takes milliseconds.
    const std::size_t n = 100000;
    auto repeated = [&](std::u16string_view piece) {
        std::u16string text;
        for (std::size_t i = 0; i < n; ++i) text += piece;
        return text;
    };
    // Nothing closes: no link at all.
    for (std::u16string_view piece : {u"[a](https://", u"[a"})
        EXPECT_TRUE(ox_markdownLinkMatches(repeated(piece)).empty()) << AttributedString(std::u16string(piece)).utf8();
    // Closed by a link at the end.
    const std::u16string tail = u"[b](https://x.org)";
    struct Case {
        std::u16string text;
        std::size_t linkText;  // where the one link's text starts
    } cases[] = {
        {repeated(u"[a(") + tail, 1},           // no ']' before the end: the first '[' takes it all
        {repeated(u"[a](") + tail, 4 * n + 1},  // no scheme until the end
    };
    for (const auto& c : cases) {
        const auto matches = ox_markdownLinkMatches(c.text);
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].url, URL("https://x.org"));
        EXPECT_EQ(matches[0].range, (TextRange{c.linkText - 1, c.text.size() - (c.linkText - 1)}));
        EXPECT_EQ(matches[0].text.size(), c.text.size() - c.linkText - 16);
    }
}

TEST(MarkdownLinksTest, ThreadsFormatAtTheSameTime) {
    // Each thread searches with its own matcher: the same text formats alike everywhere.
    auto text = AttributedString::fromUTF8("a [b](https://x.org/1) c [d](mailto:e@f.org) g", {{"font", Value("Body")}});
    const AttributedString want = ox_formattedMarkdownLinks(text);
    std::vector<AttributedString> got(4);
    {
        std::vector<std::jthread> threads;
        for (auto& out : got)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) out = ox_formattedMarkdownLinks(text);
            });
    }
    for (const auto& out : got) EXPECT_EQ(out, want);
    EXPECT_EQ(want.utf8(), "a b c d g");
}

}  // namespace
}  // namespace ox
