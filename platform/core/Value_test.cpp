/*
 * Tests ox::Value and the value types around it. For numbers, equality and hashing go by numeric
 * value across integer, unsigned, floating and truth kinds. Containers compare deeply, and sets
 * compare without order. Boxed object and error references, and the readable description of each
 * kind, are also checked. The URL tests cover parsing, ASCII-only case folding, the shared parse
 * and file URLs, and the UUID tests cover the text form.
 */
#include "platform/core/Value.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

#include "platform/core/Error.h"
#include "platform/core/Object.h"

namespace ox {
namespace {

TEST(Value, NumbersCompareAndHashByValueAcrossKinds) {
    // Pairs include true with 1, and -0.0 with 0. Integers above 2^53 that a double cannot hold
    // exactly are paired with the double they round to.
    const std::vector<std::pair<Value, Value>> equal = {
        {Value(1), Value(1u)}, {Value(1), Value(1.0)}, {Value(true), Value(1)}, {Value(-3L), Value(-3.0)},
        {Value(0ULL), Value(false)}, {Value(0), Value(-0.0)},
        // Integers beyond 2^53 equal the double they round to.
        {Value(9007199254740993LL), Value(9007199254740992.0)},
        {Value(9007199254740993ULL), Value(9007199254740992.0)},
        {Value(18446744073709551615ULL), Value(18446744073709551616.0)},
        {Value(-9007199254740993LL), Value(-9007199254740992.0)}};
    for (const auto& [a, b] : equal) {
        EXPECT_EQ(a, b) << a.description() << " vs " << b.description();
        // Equal values must also hash equally, or unordered containers of Value would keep
        // duplicates.
        EXPECT_EQ(a.hash(), b.hash()) << a.description();
    }
    // -1 and the largest uint64 share a bit pattern but differ in value, so they must not compare
    // equal.
    EXPECT_NE(Value(-1), Value(18446744073709551615ULL));
    EXPECT_NE(Value(1), Value("1"));
    // Value() is the null marker, and the null marker is not the number zero.
    EXPECT_NE(Value(), Value(0));
    // The conversions refuse values out of range: -1 has no unsigned reading and 2^64-1 has no
    // signed 64-bit reading. Text that spells a number gives no integer.
    EXPECT_FALSE(Value(-1).uintValue());
    EXPECT_FALSE(Value(18446744073709551615ULL).intValue());
    EXPECT_FALSE(Value("7").intValue());
}

TEST(Value, ContainersAreValuesWithDeepEquality) {
    // Deep equality goes through nested containers: 1 matches 1.0, and Value() matches Null{}.
    Value a = Dictionary{{"list", Array{1, "x", Value()}}, {"url", URL("https://h/p")}};
    Value b = Dictionary{{"list", Array{1.0, "x", Null{}}}, {"url", URL("https://h/p")}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    std::unordered_set<Value> set{a, b, Value("other")};
    // a and b are equal, so they count once; with "other" the set holds 2.
    EXPECT_EQ(set.size(), 2u);
    ASSERT_NE(a.find("list"), nullptr);
    EXPECT_EQ(a.find("list")->array()->size(), 3u);
    EXPECT_EQ(a.find("missing"), nullptr);
    // find on a value that is not a dictionary returns null rather than raising.
    EXPECT_EQ(Value(7).find("list"), nullptr);
}

TEST(Value, SetsHoldDistinctValuesWithoutOrder) {
    // Equal numbers of different kinds count once; containers by deep equality.
    Set s{1, 1.0, true, "1", Array{1}, Array{1.0}, Value(), Null{}};
    EXPECT_EQ(s.size(), 4u);
    EXPECT_TRUE(s.contains(Value(1u)));
    EXPECT_TRUE(s.contains(Value(Array{true})));
    EXPECT_FALSE(s.contains(Value(2)));
    // insert reports false when an equal element is already present, and true when it adds one.
    EXPECT_FALSE(s.insert(Value("1")));
    EXPECT_TRUE(s.insert(Value(2)));

    Value a = Set{1, "x", Set{2.5}};
    Value b = Set{Set{2.5}, "x", 1.0};
    // Equality ignores element order, and nested sets compare deeply.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, Value(Set{1, "x"}));
    // A set and an array with the same elements are different kinds, so they are not equal.
    EXPECT_NE(a, Value(Array{1, "x", Set{2.5}}));
    EXPECT_NE(Value(Set{1, 2}), Value(Set{1, 3}));
    std::unordered_set<Value> values{a, b, Value(Set{})};
    // a equals b, and the empty set is distinct from them, which leaves 2 values.
    EXPECT_EQ(values.size(), 2u);
    ASSERT_TRUE(a.set());
    EXPECT_EQ(a.kind(), Value::Kind::Set);
    EXPECT_EQ(Value(1).set(), nullptr);
}

TEST(Value, ReferencesAreTakenOverAndNullOnesAreTheNullMarker) {
    // Null object and error references box to the null marker rather than to an empty reference.
    EXPECT_TRUE(Value(ObjectRef()).isNull());
    EXPECT_TRUE(Value(ErrorRef()).isNull());
    auto object = std::make_shared<Object>();
    ObjectRef moved = object;
    Value boxed(std::move(moved));
    EXPECT_FALSE(moved);
    EXPECT_EQ(object.use_count(), 2);  // the box's reference and ours: moved in, not copied
    ASSERT_NE(boxed.objectReference(), nullptr);
    EXPECT_EQ(boxed.objectReference()->get(), object.get());
    ErrorRef error = Error::make("Domain", 3);
    EXPECT_EQ(Value(error).error(), error);
    // The std::in_place form takes a callable; the box it builds holds the same error as the Value
    // the callable returns.
    EXPECT_EQ(Value(std::in_place, [&] { return Value(error); }).error(), error);
}

TEST(Value, DescriptionsAreReadable) {
    // Dictionary keys are listed sorted. Text containing a space is quoted, while the plain key b
    // and the number 2 are not.
    EXPECT_EQ(Value(Dictionary{{"b", 2}, {"a key", "two words"}}).description(),
              "{\n    \"a key\" = \"two words\";\n    b = 2;\n}");
    EXPECT_EQ(Value(Array{Value(Array{1})}).description(), "(\n    (\n        1\n    )\n)");
    // A set is written between "{(" and ")}", and nested levels are indented by four spaces.
    EXPECT_EQ(Value(Set{"a b", Set{}}).description(), "{(\n    \"a b\",\n    {(\n    )}\n)}");
    EXPECT_EQ(Value(0.1).description(), "0.1");
    // Bytes are shown with their length and as hexadecimal.
    EXPECT_EQ(Value(Bytes{0xde, 0xad}).description(), "{length = 2, bytes = 0xdead}");
    // Date{0} is the epoch, written in UTC.
    EXPECT_EQ(Value(Date{0}).description(), "1970-01-01 00:00:00 +0000");
    EXPECT_EQ(Value(Error::make("D", 3)).description(), "Error Domain=D Code=3 \"The operation couldn’t be completed. (D error 3.)\"");
}

// Scheme and host are lowered, but the path keeps its case and its percent escapes, and the
// extension keeps its case too. A URL with no "//" has an empty host, and its whole remainder is
// the path, so "mailto" yields the extension "com".
TEST(URL, ParsesComponents) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        const char* query;
        const char* ext;
    };
    const Case cases[] = {
        {"https://Example.COM:8443/a/b%20c.PNG?x=1#f", "https", "example.com", 8443, "/a/b%20c.PNG", "x=1", "PNG"},
        {"http://127.0.0.1/img.jpeg", "http", "127.0.0.1", std::nullopt, "/img.jpeg", "", "jpeg"},
        {"http://[::1]:80/", "http", "::1", 80, "/", "", ""},
        {"HTTP://user:pw@host/p", "http", "host", std::nullopt, "/p", "", ""},
        {"file:///tmp/a.txt", "file", "", std::nullopt, "/tmp/a.txt", "", "txt"},
        {"mailto:someone@example.com", "mailto", "", std::nullopt, "someone@example.com", "", "com"},
    };
    for (const auto& c : cases) {
        auto u = URL::parse(c.text);
        ASSERT_TRUE(u) << c.text;
        EXPECT_EQ(u->scheme(), c.scheme) << c.text;
        EXPECT_EQ(u->host(), c.host) << c.text;
        EXPECT_EQ(u->port(), c.port) << c.text;
        EXPECT_EQ(u->path(), c.path) << c.text;
        EXPECT_EQ(u->query(), c.query) << c.text;
        EXPECT_EQ(u->pathExtension(), c.ext) << c.text;
    }
    // Rejected: empty text, text with no scheme, a relative path, a scheme that starts with a
    // digit, and a host containing a space.
    for (const char* bad : {"", "no scheme here", "/relative/path", "1http://x", "http://bad host/"})
        EXPECT_FALSE(URL::parse(bad)) << bad;
    // lastPathComponent percent-decodes, so "%20" becomes a space.
    EXPECT_EQ(URL::parse("https://h/a%20b.png")->lastPathComponent(), "a b.png");
}

// Scheme and host are lowered letter by letter in ASCII only: bytes of UTF-8
// (or of any other encoding) pass untouched whatever the C locale says, and
// only ASCII letters may start or make up a scheme.
TEST(URL, SchemeHostAndPortAreReadAsASCII) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
    };
    // A malformed port does not reject the URL; it leaves the port absent. Leading zeros are read,
    // so "0080" gives 80.
    const Case cases[] = {
        {"HtTpS://WWW.\xC3\x89XAMPLE.Com/P", "https", "www.\xC3\x89xample.com", std::nullopt},
        {"A1+.-z://H\xDFST:65535", "a1+.-z", "h\xDFst", 65535},
        {"http://h:123456/", "http", "h", std::nullopt},  // more digits than a port has
        {"http://h:/", "http", "h", std::nullopt},
        {"http://h:8\xD9\xA0/", "http", "h", std::nullopt},  // not an ASCII digit
        {"http://[FE80::1]:0080/", "http", "fe80::1", 80},
        {"x://@:7", "x", "", 7},
    };
    for (const auto& c : cases) {
        auto u = URL::parse(c.text);
        ASSERT_TRUE(u) << c.text;
        EXPECT_EQ(u->scheme(), c.scheme) << c.text;
        EXPECT_EQ(u->host(), c.host) << c.text;
        EXPECT_EQ(u->port(), c.port) << c.text;
        // absoluteString returns the text exactly as given, including the case that scheme() and
        // host() lowered.
        EXPECT_EQ(u->absoluteString(), c.text);
    }
    // Rejected: a scheme containing non-ASCII bytes, an empty scheme, and a scheme that starts
    // with a digit.
    for (const char* bad : {"\xC3\xA9http://x", "ht\xC3\xA9tp://x", "h\xDF:x", ":x", "9:x"})
        EXPECT_FALSE(URL::parse(bad)) << bad;
    // A non-ASCII byte in a file path is percent-encoded, never taken for a letter.
    EXPECT_EQ(URL::fileURL("/a\xE9" "b").absoluteString(), "file:///a%E9b");
}

// The shared parse and the check without a parse agree with parse, and a
// Value holds the shared pointer as it holds a URL.
TEST(URL, SharedParseAgreesWithParse) {
    // For each text, parse, parseShared and isAbsolute must agree on whether it is a URL, and the
    // two parses must give the same components.
    for (const char* text : {"https://Example.COM:8443/a/b%20c.PNG?x=1#f", "mailto:someone@example.com",
                             "HtTpS://WWW.\xC3\x89XAMPLE.Com/P", "", "no scheme here", "/relative/path",
                             "http://bad host/", "\xC3\xA9http://x", ":x", "x:", "a+b-c.d:rest", "https://a\x7f",
                             "https://a\tb", "9ab:x", "ab"}) {
        auto u = URL::parse(text);
        auto shared = URL::parseShared(text);
        ASSERT_EQ(bool(shared), bool(u)) << text;
        EXPECT_EQ(URL::isAbsolute(text), bool(u)) << text;
        if (!u) continue;
        EXPECT_EQ(*shared, *u) << text;
        EXPECT_EQ(shared->scheme(), u->scheme()) << text;
        EXPECT_EQ(shared->host(), u->host()) << text;
        EXPECT_EQ(shared->port(), u->port()) << text;
        EXPECT_EQ(shared->path(), u->path()) << text;
        EXPECT_EQ(shared->query(), u->query()) << text;
        EXPECT_EQ(shared->fragment(), u->fragment()) << text;
        Value v(shared);
        EXPECT_EQ(v.url(), shared.get()) << text;  // held, not copied
        EXPECT_EQ(v, Value(*u)) << text;
    }
    // A null shared URL pointer boxes to the null marker.
    EXPECT_TRUE(Value(std::shared_ptr<const URL>()).isNull());
}

TEST(URL, FileURLsRoundTripPaths) {
    // '#' and '?' in a file path are part of the path, not a fragment or query, so filePath gives
    // back the path as written.
    URL u = URL::fileURL("/tmp/with space/#odd?.png");
    EXPECT_TRUE(u.isFileURL());
    EXPECT_EQ(u.filePath(), "/tmp/with space/#odd?.png");
    EXPECT_EQ(u.pathExtension(), "png");
}

TEST(URL, RelativeFileURLsAreAnchoredAtTheWorkingDirectory) {
    // Relative paths are joined to the current working directory, and the URL gets no host.
    const std::string cwd = std::filesystem::current_path().string();
    for (const char* relative : {"container/tmp/a.png", "./a.png"}) {
        URL u = URL::fileURL(relative);
        EXPECT_TRUE(u.isFileURL()) << relative;
        EXPECT_EQ(u.host(), "") << relative;
        EXPECT_EQ(u.filePath(), (std::filesystem::path(cwd) / relative).string());
    }
}

TEST(UUID, TextFormRoundTrips) {
    UUID a, b;
    EXPECT_NE(a, b);
    // The high nibble of byte 6 is the version field, which RFC 4122 sets to 4 for random UUIDs.
    EXPECT_EQ((a.bytes()[6] >> 4), 4);
    auto parsed = UUID::parse(a.string());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, a);
    // Parsing accepts lowercase hexadecimal, and string() always writes uppercase.
    EXPECT_EQ(UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::zero().string(), "00000000-0000-0000-0000-000000000000");
    // Rejected: empty text, missing hyphens, a non-hexadecimal digit, and an underscore as a
    // separator.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

}  // namespace
}  // namespace ox
