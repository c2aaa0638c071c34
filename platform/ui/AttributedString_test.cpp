#include "platform/ui/AttributedString.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/core/Exception.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using TextRun = AttributedString::Run;
const Dictionary bold{{"font", Value("Bold")}};
const Dictionary body{{"font", Value("Body")}};

TEST(AttributedStringTest, LengthsCountUTF16Units) {
    auto s = AttributedString::fromUTF8("a😀é", body);
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.utf8(), "a😀é");
    EXPECT_EQ(s.runs(), (std::vector<TextRun>{{{0, 4}, body}}));
    EXPECT_TRUE(AttributedString().runs().empty());
}

TEST(AttributedStringTest, SetAttributesSplitsAndMergesRuns) {
    auto s = AttributedString::fromUTF8("abcdef", body);
    s.setAttributes(bold, {2, 2});
    EXPECT_EQ(s.runs(), (std::vector<TextRun>{{{0, 2}, body}, {{2, 2}, bold}, {{4, 2}, body}}));
    TextRange effective;
    EXPECT_EQ(s.attributesAtIndex(3, &effective), bold);
    EXPECT_EQ(effective, (TextRange{2, 2}));
    s.setAttributes(body, {1, 4});
    EXPECT_EQ(s.runs(), (std::vector<TextRun>{{{0, 6}, body}}));
}

TEST(AttributedStringTest, ReplaceKeepsTheRunsAround) {
    auto s = AttributedString::fromUTF8("Hello [x] world", body);
    s.replaceCharacters({6, 3}, AttributedString::fromUTF8("link", bold));
    EXPECT_EQ(s.utf8(), "Hello link world");
    EXPECT_EQ(s.runs(), (std::vector<TextRun>{{{0, 6}, body}, {{6, 4}, bold}, {{10, 6}, body}}));

    s.replaceCharacters({0, 0}, AttributedString::fromUTF8(">", bold));
    s.append(u"!", body);
    s.append(u"", bold);
    EXPECT_EQ(s.utf8(), ">Hello link world!");
    EXPECT_EQ(s.runs(), (std::vector<TextRun>{{{0, 1}, bold}, {{1, 6}, body}, {{7, 4}, bold}, {{11, 7}, body}}));

    s.replaceCharacters({0, s.length()}, AttributedString());
    EXPECT_EQ(s, AttributedString());
}

TEST(AttributedStringTest, AppendingAPartKeepsItsRuns) {
    auto source = AttributedString::fromUTF8("abcdef", body);
    source.setAttributes(bold, {2, 2});
    struct Case {
        TextRange range;
        std::vector<TextRun> want;
    } cases[] = {
        {{0, 6}, {{{0, 3}, body}, {{3, 2}, bold}, {{5, 2}, body}}},  // "x" and "ab" share a run
        {{3, 2}, {{{0, 1}, body}, {{1, 1}, bold}, {{2, 1}, body}}},
        {{1, 1}, {{{0, 2}, body}}},  // merges with the run before
        {{2, 0}, {{{0, 1}, body}}},
    };
    for (const auto& c : cases) {
        auto s = AttributedString::fromUTF8("x", body);
        s.append(source, c.range);
        EXPECT_EQ(s.runs(), c.want) << c.range.location << "+" << c.range.length;
        EXPECT_EQ(s.string(), u"x" + source.string().substr(c.range.location, c.range.length));
    }
}

// Parts of one source appended with one cursor give what separate appends
// give, whether they follow each other, skip runs, or go back.
TEST(AttributedStringTest, AppendingPartsWithACursor) {
    auto source = AttributedString::fromUTF8("abcdefghij", body);
    source.setAttributes(bold, {2, 2});
    source.setAttributes({{"font", Value("Title")}}, {6, 3});
    const std::vector<TextRange> sequences[] = {
        {{0, 3}, {3, 4}, {7, 3}},          // back to back
        {{1, 0}, {2, 1}, {5, 0}, {8, 2}},  // empty parts and skipped runs
        {{6, 3}, {0, 2}, {3, 5}, {9, 1}},  // back to before the cursor, then on
        {{0, 10}, {4, 1}},
    };
    for (const auto& parts : sequences) {
        auto withCursor = AttributedString::fromUTF8("x", body);
        auto separately = withCursor;
        AttributedString::RunCursor cursor;
        for (TextRange part : parts) {
            withCursor.append(source, part, cursor);
            separately.append(source, part);
        }
        EXPECT_EQ(withCursor.string(), separately.string());
        EXPECT_EQ(withCursor.runs(), separately.runs());
    }
    // A text appended to itself.
    auto twice = source;
    twice.append(twice);
    twice.append(twice, {5, 3});
    EXPECT_EQ(twice.string(), u"abcdefghijabcdefghijfgh");
    EXPECT_EQ(twice.runs(), (std::vector<TextRun>{{{0, 2}, body},
                                                  {{2, 2}, bold},
                                                  {{4, 2}, body},
                                                  {{6, 3}, {{"font", Value("Title")}}},
                                                  {{9, 3}, body},
                                                  {{12, 2}, bold},
                                                  {{14, 2}, body},
                                                  {{16, 3}, {{"font", Value("Title")}}},
                                                  {{19, 2}, body},
                                                  {{21, 2}, {{"font", Value("Title")}}}}));
    // A cursor left by a longer text starts over on a shorter one.
    AttributedString::RunCursor cursor;
    AttributedString out;
    out.append(source, {9, 1}, cursor);
    auto shorter = AttributedString::fromUTF8("yz", bold);
    out.append(shorter, {0, 2}, cursor);
    EXPECT_EQ(out.runs(), (std::vector<TextRun>{{{0, 1}, body}, {{1, 2}, bold}}));
}

// Runs share their dictionaries between copies and appended parts: a change to
// one text must never show in another.
TEST(AttributedStringTest, CopiesAndAppendedPartsChangeIndependently) {
    auto source = AttributedString::fromUTF8("abcdef", body);
    source.setAttributes(bold, {2, 2});
    const AttributedString before = source;

    AttributedString copy = source;
    copy.setAttributes(body, {0, 6});
    AttributedString built;
    built.append(source, {1, 4});
    built.setAttributes({{"font", Value("Title")}}, {1, 2});
    built.replaceCharacters({0, 1}, AttributedString::fromUTF8("Z", bold));
    EXPECT_EQ(source, before);
    EXPECT_EQ(source.runs(), (std::vector<TextRun>{{{0, 2}, body}, {{2, 2}, bold}, {{4, 2}, body}}));
    EXPECT_EQ(copy.runs(), (std::vector<TextRun>{{{0, 6}, body}}));
    EXPECT_EQ(built.runs(),
              (std::vector<TextRun>{{{0, 1}, bold}, {{1, 2}, {{"font", Value("Title")}}}, {{3, 1}, body}}));

    // One dictionary handed to several appends; equal but separate ones merge too.
    auto shared = std::make_shared<const Dictionary>(bold);
    AttributedString pieces;
    pieces.append(u"ab", shared);
    pieces.append(u"c", shared);
    pieces.append(u"d", std::make_shared<const Dictionary>(bold));
    pieces.append(u"e", body);
    pieces.append(u"f", nullptr);  // no attributes
    EXPECT_EQ(pieces.runs(), (std::vector<TextRun>{{{0, 4}, bold}, {{4, 1}, body}, {{5, 1}, {}}}));
    EXPECT_EQ(*shared, bold);
}

Dictionary linked(const Dictionary& base, const char* url) {
    Dictionary d = base;
    d.insert_or_assign(std::string(NSLinkAttributeName), Value(URL(url)));
    return d;
}

// A link appended by its URL text reads, compares and merges as the same link
// appended with its dictionary built up front.
TEST(AttributedStringTest, LinksAppendedAsTextActAsBuiltOnes) {
    const Dictionary oldLink = linked(bold, "https://old.example");
    struct Piece {
        const char16_t* text;
        const char* url;  // none: plain text with the base
        const Dictionary* base;
    };
    const std::vector<Piece> cases[] = {
        {{u"ab", nullptr, &body}, {u"cd", "https://x.org/1", &body}, {u"ef", nullptr, &body}},
        // Neighbours with the same link and equal bases are one run, a different URL is not.
        {{u"a", "https://x.org", &body}, {u"b", "https://x.org", &body}, {u"c", "https://x.org/", &body}},
        {{u"a", "https://x.org", &body}, {u"b", "https://x.org", &bold}},
        // The new link wins over one the base holds.
        {{u"a", nullptr, &oldLink}, {u"b", "https://old.example", &oldLink}, {u"c", "mailto:a@b.c", &oldLink}},
        {{u"é😀", nullptr, &body}, {u"ü", "https://例え.jp/ä?q=€", &body}, {u"", "https://x.org", &body}},
    };
    for (const auto& pieces : cases) {
        AttributedString lazy, built;
        for (const auto& p : pieces) {
            auto base = std::make_shared<const Dictionary>(*p.base);
            if (!p.url) {
                lazy.append(p.text, base);
                built.append(p.text, base);
                continue;
            }
            EXPECT_TRUE(lazy.appendLink(p.text, base, p.url));
            built.append(p.text, linked(*p.base, p.url));
        }
        // Plain text equal to the last run's attributes joins it in both.
        const Dictionary& last = built.attributesAtIndex(built.length() - 1);
        lazy.append(u"z", last);
        built.append(u"z", last);
        EXPECT_EQ(lazy.string(), built.string());
        EXPECT_EQ(lazy.runs(), built.runs()) << lazy.utf8();
    }

    // A URL that does not parse appends nothing.
    auto s = AttributedString::fromUTF8("x", body);
    for (const char* bad : {"", "no scheme", "https://a b", "/path"})
        EXPECT_FALSE(s.appendLink(u"y", std::make_shared<const Dictionary>(body), bad)) << bad;
    EXPECT_TRUE(s.appendLink(u"y", nullptr, "https://x.org"));
    EXPECT_EQ(s.runs(), (std::vector<TextRun>{{{0, 1}, body}, {{1, 1}, linked({}, "https://x.org")}}));
}

// Many links, some long, some split or replaced: each reads back its own URL,
// and a copy keeps what it had while its source goes on appending.
TEST(AttributedStringTest, ManyLinksAndCopiesKeepTheirURLs) {
    auto base = std::make_shared<const Dictionary>(body);
    auto url = [](int i) {
        return "https://x.org/" + std::to_string(i) + (i % 7 == 0 ? std::string(5000, 'p') : std::string());
    };
    AttributedString s;
    AttributedString copy;
    for (int i = 0; i < 300; ++i) {
        s.append(u" ", base);
        ASSERT_TRUE(s.appendLink(u"ab", base, url(i)));
        if (i == 100) copy = s;
    }
    copy.append(u" ", base);
    ASSERT_TRUE(copy.appendLink(u"cd", base, "mailto:c@d.e"));
    ASSERT_TRUE(s.appendLink(u"ef", base, "mailto:e@f.g"));
    for (int i = 0; i < 300; ++i) {
        TextRange range;
        EXPECT_EQ(s.attributesAtIndex(std::size_t(3 * i + 1), &range), linked(body, url(i).c_str())) << i;
        EXPECT_EQ(range, (TextRange{std::size_t(3 * i + 1), 2}));
    }
    EXPECT_EQ(s.attributesAtIndex(900), linked(body, "mailto:e@f.g"));
    EXPECT_EQ(copy.length(), 306u);
    EXPECT_EQ(copy.attributesAtIndex(301), linked(body, url(100).c_str()));
    EXPECT_EQ(copy.attributesAtIndex(304), linked(body, "mailto:c@d.e"));

    // Split inside a link and replaced around it.
    AttributedString part;
    part.appendLink(u"link", base, "https://x.org");
    part.setAttributes(bold, {1, 1});
    part.replaceCharacters({3, 1}, AttributedString::fromUTF8("K", bold));
    EXPECT_EQ(part.runs(), (std::vector<TextRun>{{{0, 1}, linked(body, "https://x.org")},
                                                 {{1, 1}, bold},
                                                 {{2, 1}, linked(body, "https://x.org")},
                                                 {{3, 1}, bold}}));
}

// Readers that first read a link at the same time all get the one dictionary kept.
TEST(AttributedStringTest, ThreadsReadAnUnreadLinkAtTheSameTime) {
    AttributedString s;
    s.appendLink(u"ab", std::make_shared<const Dictionary>(body), "https://x.org");
    std::vector<const Dictionary*> seen(4);
    {
        std::vector<std::jthread> threads;
        for (auto& out : seen) threads.emplace_back([&] { out = &s.attributesAtIndex(1); });
    }
    for (const Dictionary* d : seen) EXPECT_EQ(d, &s.attributesAtIndex(0));
    EXPECT_EQ(*seen[0], linked(body, "https://x.org"));
}

TEST(AttributedStringTest, RangesOutsideTheTextRaise) {
    auto s = AttributedString::fromUTF8("abc");
    for (TextRange r : {TextRange{4, 0}, TextRange{2, 2}, TextRange{1, SIZE_MAX}}) {
        EXPECT_EQ(testing::raised([&] { s.setAttributes(bold, r); }).name(), NSRangeException);
        EXPECT_EQ(testing::raised([&] { s.replaceCharacters(r, {}); }).name(), NSRangeException);
    }
    EXPECT_EQ(testing::raised([&] { s.attributesAtIndex(3); }).name(), NSRangeException);
    AttributedString other;
    EXPECT_EQ(testing::raised([&] { other.append(s, {2, 2}); }).name(), NSRangeException);
    EXPECT_EQ(s.utf8(), "abc");
}

}  // namespace
}  // namespace ox
