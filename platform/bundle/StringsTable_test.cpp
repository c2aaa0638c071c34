#include "platform/bundle/StringsTable.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

namespace ox {
namespace {

using Entries = StringsTable::Entries;
using ::testing::HasSubstr;

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

StringsTable parse(std::string_view s) { return StringsTable::parse(bytesOf(s)); }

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
    for (const Case& c : cases) {
        StringsTable t = parse(c.text);
        EXPECT_EQ(t.entries(), c.expected) << c.name;
        EXPECT_EQ(t.failure(), std::nullopt) << c.name;
    }
}

TEST(StringsTableTest, ReadsUTF16WithEitherByteOrder) {
    std::u16string text = u"/* \u00DC */\n\"Show me\" = \"Zeig mir \U0001F600\";\n";
    for (bool bigEndian : {false, true}) {
        StringsTable t = parse(utf16(text, bigEndian));
        EXPECT_EQ(t.entries(), (Entries{{"Show me", "Zeig mir \xF0\x9F\x98\x80"}})) << bigEndian;
        EXPECT_EQ(t.failure(), std::nullopt);
    }
}

TEST(StringsTableTest, MalformedTextKeepsTheEntriesBeforeTheFault) {
    struct Case {
        const char* name;
        std::string text;
        Entries kept;
        const char* failure;
    };
    const Case cases[] = {
        {"missing semicolon", "\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", {{"a", "1"}}, "line 2: expected ';'"},
        {"missing equals", "\"a\" = \"1\";\n\"b\" \"2\";", {{"a", "1"}}, "line 2: expected '='"},
        {"unterminated string", "\"a\" = \"1\";\n\n\"b\" = \"2;\n", {{"a", "1"}}, "line 3: unterminated quoted string"},
        {"unterminated comment", "\"a\" = \"1\";\n/* open", {{"a", "1"}}, "line 2: unterminated comment"},
        {"short unicode escape", "\"a\" = \"\\U12\";", {}, "line 1: \\U needs four hexadecimal digits"},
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
    StringsTable fromXML = parse(xml);
    EXPECT_EQ(fromXML.entries(), (Entries{{"Show me", "Zeig mir"}, {"a & b", "<x>"}}));
    EXPECT_EQ(fromXML.failure(), std::nullopt);


    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "Show me", plist_new_string("Zeig mir"));
    plist_dict_set_item(dict, "count", plist_new_uint(3));
    StringsTable fromBinary = parse(binaryPlist(dict));
    EXPECT_EQ(fromBinary.entries(), (Entries{{"Show me", "Zeig mir"}}));
    ASSERT_TRUE(fromBinary.failure().has_value());
    EXPECT_THAT(*fromBinary.failure(), HasSubstr("\"count\" is not a text"));
}

TEST(StringsTableTest, PropertyListsThatAreNoTables) {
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
    for (const std::string& bytes : cases) {
        StringsTable t = parse(bytes);
        EXPECT_TRUE(t.entries().empty());
        EXPECT_TRUE(t.failure().has_value()) << bytes;
    }
}

}  // namespace
}  // namespace ox
