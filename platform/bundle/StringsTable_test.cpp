/*
 * Tests StringsTable::parse across its three input forms: the quoted text form in UTF-8 or UTF-16,
 * XML property lists, and binary property lists built with libplist. Small helpers turn literals
 * into byte spans and produce UTF-16 or binary encodings, and each test walks a table of named
 * cases. Every case checks the parsed entries, the failure message, or both. Failure cases use
 * substring matches on the message, and they also check which entries survived up to the fault.
 */
#include "platform/bundle/StringsTable.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include "testing/PropertyListBomb.h"

namespace ox {
namespace {

using Entries = StringsTable::Entries;
using ::testing::HasSubstr;

// The span views the string's own characters without a copy, so it is valid only while s is alive
// and unchanged.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The temporary span lives until the end of the full expression, which is long enough because
// parse reads the bytes before returning.
StringsTable parse(std::string_view s) { return StringsTable::parse(bytesOf(s)); }

// Writes the byte order mark, then each UTF-16 unit as two bytes in the chosen order. For example,
// U+00DC becomes 00 DC big-endian and DC 00 little-endian. A surrogate pair in the u16string
// passes through as its two units.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

TEST(StringsTableTest, ReadsTheTextForm) {
    struct Case {
        const char* name;
        std::string_view text;
        Entries expected;
    };
    // Expected texts are the decoded UTF-8. In the escapes case, octal \101 is 1·64+0·8+1 = 65,
    // which is 'A'. In the unicode case, \U00e9 becomes the two bytes C3 A9, and the pair
    // \UD83D\UDE00 becomes the four bytes F0 9F 98 80.
    const Case cases[] = {
        {"plain", R"("Show me" = "Zeig mir";)", {{"Show me", "Zeig mir"}}},
        {"comments and layout",
         "/* Button */\n\"a\"=\"1\"; // trailing\n\n  /* multi\n line */ \"b\"\t=\n\"2\" ;\n",
         {{"a", "1"}, {"b", "2"}}},
        {"escapes", R"("k" = "a\nb\t\"q\" \\ \'s\' \r\101";)", {{"k", "a\nb\t\"q\" \\ 's' \rA"}}},
        {"unicode escapes", R"("e" = "caf\U00e9 \UD83D\UDE00 \u20AC";)", {{"e", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC"}}},
        {"raw UTF-8", "\"Gr\xC3\xB6\xC3\x9F" "e\" = \"\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x95\";",
         {{"Gr\xC3\xB6\xC3\x9F" "e", "\xE5\xA4\xA7\xE3\x81\x8D\xE3\x81\x95"}}},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
        {"unquoted words and key-only entries", "title = Hello.World-1; \"alone\";", {{"title", "Hello.World-1"}, {"alone", "alone"}}},
        {"braced dictionary", "{ \"a\" = \"b\"; }\n", {{"a", "b"}}},
        {"later duplicate wins", R"("a" = "1"; "a" = "2";)", {{"a", "2"}}},
        {"empty strings", R"("" = "";)", {{"", ""}}},
        {"empty file", "", {}},
        {"only comments", "/* nothing */ // here", {}},
    };
    // Both checks are needed, so that a case which quietly stops early with correct-looking
    // entries still fails.
    for (const Case& c : cases) {
        StringsTable t = parse(c.text);
        EXPECT_EQ(t.entries(), c.expected) << c.name;
        EXPECT_EQ(t.failure(), std::nullopt) << c.name;
    }
}

TEST(StringsTableTest, ReadsUTF16WithEitherByteOrder) {
    // U+1F600 is stored in UTF-16 as a surrogate pair, so this passes only if the reader joins the
    // pair into one character before encoding it as UTF-8.
    std::u16string text = u"/* \u00DC */\n\"Show me\" = \"Zeig mir \U0001F600\";\n";
    // Only the byte order mark tells the two encodings apart, and both must give the same table.
    for (bool bigEndian : {false, true}) {
        StringsTable t = parse(utf16(text, bigEndian));
        EXPECT_EQ(t.entries(), (Entries{{"Show me", "Zeig mir \xF0\x9F\x98\x80"}})) << bigEndian;
        EXPECT_EQ(t.failure(), std::nullopt);
    }
}

// What files written by real applications hold beyond the plain form.
TEST(StringsTableTest, ReadsWhatRealFilesContain) {
    struct Case {
        const char* name;
        std::string text;
        Entries expected;
    };
    // These are the UTF-8 encodings of the two separators. A // comment before either must end
    // there, or the entry that follows would be read as part of the comment.
    const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";  // U+2028, U+2029
    const Case cases[] = {
        // A line comment ends at every kind of line break, not only LF.
        {"CR-only line ends", "// first\r\"a\" = \"1\";\r// second\r\"b\" = \"2\"; // trailing\r\"c\" = \"3\";\r",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"CRLF line ends", "// first\r\n\"a\" = \"1\";\r\n// second\r\n\"b\" = \"2\";\r\n", {{"a", "1"}, {"b", "2"}}},
        {"Unicode line and paragraph separators", "// one" + ls + "\"a\" = \"1\";" + ps + "// two" + ps + "\"b\" = \"2\";",
         {{"a", "1"}, {"b", "2"}}},
        {"single quotes", R"('key' = 'value'; 'say "hi"' = 'don\'t'; "mixed" = 'it"s';)",
         {{"key", "value"}, {"say \"hi\"", "don't"}, {"mixed", "it\"s"}}},
        {"single-quoted key alone", "'alone';", {{"alone", "alone"}}},
        // \U takes up to four hexadecimal digits and stops at the first other character.
        {"short \\U escapes", R"("k" = "\U41\U20AC.\U7|\U0041BC";)", {{"k", "A\xE2\x82\xAC.\x07|ABC"}}},
        {"\\U without digits", R"("k" = "\Uzz\u";)", {{"k", "Uzzu"}}},
        // Kept as before, where the format's description says nothing clear.
        {"octal above 0177", R"("k" = "caf\351";)", {{"k", "caf\xC3\xA9"}}},
        {"plus inside words", "a+b = c+d;", {{"a+b", "c+d"}}},
    };
    // Like the plain cases, each one here must be read to the end with no failure recorded.
    for (const Case& c : cases) {
        StringsTable t = parse(c.text);
        EXPECT_EQ(t.entries(), c.expected) << c.name;
        EXPECT_EQ(t.failure(), std::nullopt) << c.name;
    }
}

TEST(StringsTableTest, FailuresCountEveryKindOfLineBreak) {
    struct Case {
        const char* name;
        std::string text;
        const char* failure;
    };
    const Case cases[] = {
        {"CR", "\"a\" = \"1\";\r\r\"b\" = \"2\"\r\"c\" = \"3\";", "line 3: expected ';'"},
        {"CRLF counts once", "\"a\" = \"1\";\r\n\r\n\"b\" = \"2\"\r\n\"c\" = \"3\";", "line 3: expected ';'"},
        {"mixed", "\"a\" = \"1\";\n\r\r\n\xE2\x80\xA8\xE2\x80\xA9\"b\" = \"2\"", "line 6: expected ';'"},
        {"after a line comment", "// note\r\"a\" = ;", "line 2: unexpected U+003B (';') at column 7, expected a quoted value"},
    };
    // HasSubstr lets the message carry more context than the expected part.
    for (const Case& c : cases) {
        StringsTable t = parse(c.text);
        ASSERT_TRUE(t.failure().has_value()) << c.name;
        EXPECT_THAT(*t.failure(), HasSubstr(c.failure)) << c.name;
    }
}

TEST(StringsTableTest, FailuresNameTheCharacterThatStoppedTheReading) {
    struct Case {
        const char* name;
        std::string text;
        const char* failure;
    };
    const Case cases[] = {
        {"second byte order mark", "\xEF\xBB\xBF\"a\" = \"1\";\n\xEF\xBB\xBF\"b\" = \"2\";",
         "line 2: unexpected U+FEFF at column 1, expected a quoted key"},
        {"stray control character", "\"a\" = \"1\";\n  \x01", "line 2: unexpected U+0001 at column 3, expected a quoted key"},
        {"NUL", std::string("\"a\" = \"1\"; \0", 12), "line 1: unexpected U+0000 at column 12"},
        {"non-ASCII where a value starts", "\"\xC3\xA9t\xC3\xA9\" = \xC2\xAB\"x\"\xC2\xBB;",
         "line 1: unexpected U+00AB at column 9, expected a quoted value"},
        {"missing equals", "\"a\" = \"1\";\n\"b\"\n  !", "line 2: expected '=' after the key \"b\", found U+0021 ('!') at line 3, column 3"},
        {"missing semicolon", "\"a\" = \"1\"\n\"b\" = \"2\";", "line 1: expected ';' after the entry \"a\", found U+0022 ('\"') at line 2, column 1"},
        {"end of file instead of semicolon", "\"a\" = \"1\"", "expected ';' after the entry \"a\", found the end of the file"},
        {"after the closing brace", "{ \"a\" = \"1\"; } \xE2\x80\x8B", "line 1: unexpected U+200B at column 16 after '}'"},
    };
    for (const Case& c : cases) {
        StringsTable t = parse(c.text);
        ASSERT_TRUE(t.failure().has_value()) << c.name;
        EXPECT_THAT(*t.failure(), HasSubstr(c.failure)) << c.name;
        // The entry a must be present exactly when the input holds a complete `"a" = "1";` before
        // the fault. In the missing-semicolon and non-ASCII cases it is absent, because the fault
        // falls inside that entry.
        EXPECT_EQ(t.find("a") != nullptr, c.text.find("\"a\" = \"1\";") != std::string::npos) << c.name;
    }
}

TEST(StringsTableTest, MalformedTextKeepsTheEntriesBeforeTheFault) {
    struct Case {
        const char* name;
        std::string text;
        Entries kept;
        const char* failure;
    };
    // kept lists what survives the fault. Entries completed before it stay, while the faulty entry
    // and everything after it are dropped. That is why b is lost in the missing-semicolon case
    // even though its key and value were read.
    const Case cases[] = {
        {"missing semicolon", "\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", {{"a", "1"}}, "line 2: expected ';'"},
        {"missing equals", "\"a\" = \"1\";\n\"b\" \"2\";", {{"a", "1"}}, "line 2: expected '='"},
        {"unterminated string", "\"a\" = \"1\";\n\n\"b\" = \"2;\n", {{"a", "1"}}, "line 3: unterminated quoted string"},
        {"unterminated comment", "\"a\" = \"1\";\n/* open", {{"a", "1"}}, "line 2: unterminated comment"},
        {"lone high surrogate", "\"a\" = \"\\UD83Dx\";", {}, "unpaired surrogate"},
        {"lone low surrogate", "\"a\" = \"\\UDE00\";", {}, "unpaired surrogate"},
        {"value missing", "\"a\" = ;", {}, "expected a quoted value"},
        {"end of file after equals", "\"a\" =", {}, "unexpected end of file"},
        {"missing closing brace", "{ \"a\" = \"1\";", {{"a", "1"}}, "missing '}'"},
        {"text after closing brace", "{ \"a\" = \"1\"; } \"b\" = \"2\";", {{"a", "1"}}, "after '}'"},
        {"invalid UTF-8", "\"a\" = \"\xC3\x28\";", {}, "neither UTF-8 nor UTF-16"},
        {"overlong UTF-8", "\"a\" = \"\xC0\xAF\";", {}, "neither UTF-8 nor UTF-16"},
        {"odd UTF-16", std::string("\xFF\xFE\x22\x00\x61", 5), {}, "malformed UTF-16"},
        {"unpaired UTF-16 surrogate", std::string("\xFF\xFE\x3D\xD8\x22\x00", 6), {}, "malformed UTF-16"},
    };
    for (const Case& c : cases) {
        StringsTable t = parse(c.text);
        ASSERT_TRUE(t.failure().has_value()) << c.name;
        EXPECT_THAT(*t.failure(), HasSubstr(c.failure)) << c.name;
        EXPECT_EQ(t.entries(), c.kept) << c.name;
    }
}

// Serialises root with libplist and copies the malloc'ed buffer into a string. It then frees both
// the buffer and root, so the caller gives up root and must not touch it afterwards.
std::string binaryPlist(plist_t root) {
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    std::string out(data, length);
    std::free(data);
    plist_free(root);
    return out;
}

TEST(StringsTableTest, ReadsPropertyListTables) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Show me</key><string>Zeig mir</string><key>a &amp; b</key><string>&lt;x&gt;</string></dict></plist>)";
    // An XML table is recognised from the same bytes as the text form, and its entity references
    // are decoded: &amp; becomes & and &lt;x&gt; becomes <x>.
    StringsTable fromXML = parse(xml);
    EXPECT_EQ(fromXML.entries(), (Entries{{"Show me", "Zeig mir"}, {"a & b", "<x>"}}));
    EXPECT_EQ(fromXML.failure(), std::nullopt);


    // A text and an integer share one dictionary. The text entry is kept and the non-text one is
    // reported by its key, so one bad value does not discard the good ones.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Show me", plist_new_string("Zeig mir"));
    plist_dict_set_item(dict, "count", plist_new_uint(3));
    StringsTable fromBinary = parse(binaryPlist(dict));
    EXPECT_EQ(fromBinary.entries(), (Entries{{"Show me", "Zeig mir"}}));
    ASSERT_TRUE(fromBinary.failure().has_value());
    EXPECT_THAT(*fromBinary.failure(), HasSubstr("\"count\" is not a text"));
}

// Widens ASCII to UTF-16 by placing a zero byte on the side the byte order calls for, optionally
// after a byte order mark. The cases without a mark check that the reader still tells the encoding
// and order apart.
std::string utf16Bytes(std::string_view ascii, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

TEST(StringsTableTest, ReadsPropertyListTablesInEveryTextEncoding) {
    // The declaration says UTF-16 even for the UTF-8 cases, so reading must follow the bytes
    // themselves and not the declared encoding.
    const std::string_view xml = R"(<?xml version="1.0" encoding="UTF-16"?>
<plist version="1.0"><dict><key>Show me</key><string>Zeig mir</string></dict></plist>)";
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + std::string(xml)},
        {"UTF-8 with a mark and leading space", "\xEF\xBB\xBF\n " + std::string(xml)},
        {"UTF-16LE", utf16Bytes(xml, false, true)},
        {"UTF-16BE", utf16Bytes(xml, true, true)},
        {"UTF-16LE without a mark", utf16Bytes(xml, false, false)},
        {"UTF-16BE without a mark", utf16Bytes(xml, true, false)},
    };
    for (const auto& [name, bytes] : cases) {
        StringsTable t = parse(bytes);
        EXPECT_EQ(t.entries(), (Entries{{"Show me", "Zeig mir"}})) << name;
        EXPECT_EQ(t.failure(), std::nullopt) << name;
    }
}

// Puts depth nested arrays under the key k of the root dictionary. Counting the root as level one,
// the innermost array is at level depth + 1.
std::string nestedXML(std::size_t depth) {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
    for (std::size_t i = 0; i < depth; ++i) s += "<array>";
    for (std::size_t i = 0; i < depth; ++i) s += "</array>";
    return s + "</dict></plist>";
}

// Builds the same shape as nestedXML: the first array sits under k and each further array is
// appended inside the previous one, depth arrays in all. binaryPlist then frees the whole tree
// through root.
std::string nestedBinary(std::size_t depth) {
    plist_t root = plist_new_dict();
    plist_t inner = plist_new_array();
    plist_dict_set_item(root, "k", inner);
    for (std::size_t i = 1; i < depth; ++i) {
        plist_t next = plist_new_array();
        plist_array_append_item(inner, next);
        inner = next;
    }
    return binaryPlist(root);
}

// Deep nesting once overflowed the stack in the conversion to values.
TEST(StringsTableTest, PropertyListTablesNestNoDeeperThanTheLimit) {
    // With the root as level one, 512 arrays make 513 levels, one past the limit. The 40000-deep
    // inputs check that a far deeper file is refused with the same message in both encodings.
    for (const auto& bytes : {nestedXML(40000), nestedBinary(40000), nestedXML(512), nestedBinary(512)}) {
        StringsTable t = parse(bytes);
        ASSERT_TRUE(t.failure().has_value());
        EXPECT_THAT(*t.failure(), HasSubstr("nests deeper than 512 levels"));
    }
    // The root dictionary is the first level.
    for (const auto& bytes : {nestedXML(511), nestedBinary(511)}) {
        // 511 arrays plus the root reach exactly 512 levels, which is allowed, so the only failure
        // left is that k holds an array rather than a text.
        StringsTable t = parse(bytes);
        ASSERT_TRUE(t.failure().has_value());
        EXPECT_THAT(*t.failure(), HasSubstr("\"k\" is not a text"));
    }
}

// A few hundred bytes that once became 3.8 GB in memory before the table was looked at.
TEST(StringsTableTest, SharedObjectsThatWouldExpandBeyondTheLimitAreRefused) {
    // The expected message states the object limit of 262144, and no entry may be kept from such
    // an input.
    const auto bomb = testing::propertyListBomb();
    StringsTable t = StringsTable::parse(bomb);
    EXPECT_TRUE(t.entries().empty());
    ASSERT_TRUE(t.failure().has_value());
    EXPECT_THAT(*t.failure(), HasSubstr("would expand to more than 262144 objects"));
}

TEST(StringsTableTest, PropertyListsThatAreNoTables) {
    // Each input is, or starts like, a property list yet gives no table. They are a root array, a
    // truncated dictionary, a binary header with no body, and keys or values holding NUL through a
    // raw byte, &#0;, &#x000; or a hand-built binary object.
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("x"));
    auto trailer = [](std::uint8_t tableOffset) {
        std::string t(6, '\0');
        t += {'\x01', '\x01'};
        for (std::uint8_t v : {3, 0, int(tableOffset)}) t += std::string(7, '\0') + char(v);
        return t;
    };
    const std::string cases[] = {
        binaryPlist(array),
        "<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        std::string("bplist00\x01\x02", 10),
        // Texts holding NUL characters, which the property-list library cannot hand out.
        std::string("<?xml version=\"1.0\"?><plist><dict><key>k\0</key><string>v</string></dict></plist>", 80),
        "<?xml version=\"1.0\"?><plist><dict><key>k&#0;</key><string>v</string></dict></plist>",
        "<?xml version=\"1.0\"?><plist><dict><key>k</key><string>v&#x000;</string></dict></plist>",
        std::string("bplist00\xD1\x01\x02\x53" "a\0b\x51v\x08\x0B\x0F", 20) + trailer(17),       // {"a\0b": "v"}
        std::string("bplist00\xD1\x01\x02\x51k\x62\0x\0\0\x08\x0B\x0D", 21) + trailer(18),  // {"k": u"x\0"}
    };
    // Every input must leave the table empty with a failure set; the bytes are streamed on failure
    // to show which case broke.
    for (const std::string& bytes : cases) {
        StringsTable t = parse(bytes);
        EXPECT_TRUE(t.entries().empty());
        EXPECT_TRUE(t.failure().has_value()) << bytes;
    }
}

}  // namespace
}  // namespace ox
