/*
 * Tests PropertyListSerialization end to end. A sample holding each writable kind must survive XML
 * and binary round trips with the format reported. Unwritable values and formats must fail with
 * NSPropertyListWriteInvalidError and a reason naming the cause. OpenStep text, including the
 * brace-less strings form, must parse. Broken or hostile input must fail with
 * NSPropertyListReadCorruptError and a non-empty reason.
 */
#include "platform/bundle/PropertyListSerialization.h"

#include <gtest/gtest.h>

#include "testing/PropertyListBomb.h"

#include <string>

namespace ox {
namespace {

// A view over the text's bytes with no copy; the text must outlive the span.
std::span<const std::uint8_t> textBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Empty when there is no error, no reason, or a reason that is not text.
std::string reasonOf(const ErrorRef& e) {
    const Value* r = e ? e->infoValue(NSLocalizedFailureReasonErrorKey) : nullptr;
    return r && r->string() ? *r->string() : "";
}

// One entry per writable kind, including a negative integer, a value above 32 bits, non-ASCII
// text, the byte 255, nested containers and an empty dictionary.
Value sample() {
    return Value(Dictionary{
        {"bool", true},
        {"int", -42},
        {"big", 1ull << 40},
        {"real", 2.5},
        {"text", "grüße"},
        {"data", Bytes{0, 1, 255}},
        {"date", Date{1700000000}},
        {"list", Array{Value(1), Value("two"), Value(Dictionary{{"inner", false}})}},
        {"empty", Dictionary{}},
    });
}

TEST(PropertyListSerializationTest, WritesAndReadsBackXMLAndBinary) {
    for (PropertyListFormat format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        ErrorRef error;
        std::optional<Bytes> bytes = PropertyListSerialization::dataWithPropertyList(sample(), format, &error);
        ASSERT_TRUE(bytes) << error->description();
        PropertyListFormat read{};
        std::optional<Value> back = PropertyListSerialization::propertyListWithData(*bytes, &read, &error);
        ASSERT_TRUE(back) << error->description();
        EXPECT_EQ(read, format);
        // Full equality also checks that -42, written as an unsigned 64-bit pattern, reads back
        // signed.
        EXPECT_EQ(*back, sample()) << back->description();
    }
    auto xml = PropertyListSerialization::dataWithPropertyList(sample(), PropertyListFormat::XML);
    // The leading bytes show which serialiser ran.
    EXPECT_EQ(std::string(xml->begin(), xml->begin() + 5), "<?xml");
    auto bin = PropertyListSerialization::dataWithPropertyList(sample(), PropertyListFormat::Binary);
    EXPECT_EQ(std::string(bin->begin(), bin->begin() + 6), "bplist");
    // XML dates hold whole seconds; binary ones keep the fraction.
    const Value fractional(Date{1700000000.25});
    auto fractionalBytes = PropertyListSerialization::dataWithPropertyList(fractional, PropertyListFormat::Binary);
    // The 0.25 s fraction must survive a binary round trip unchanged.
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(*fractionalBytes), fractional);
}

TEST(PropertyListSerializationTest, RefusesWhatCannotBeWrittenWithAReason) {
    // One array wrapped 600 times gives 601 nesting levels, enough to be refused with "deeper".
    Value deep = Value(Array{});
    for (int i = 0; i < 600; ++i) deep = Value(Array{deep});
    struct Case {
        const char* what;
        Value value;
        PropertyListFormat format;
        std::string reasonPart;
    };
    // Each case pairs a value and format with a substring the failure reason must contain.
    const Case cases[] = {
        {"openstep", Value(Dictionary{}), PropertyListFormat::OpenStep, "OpenStep"},
        {"unknown format", Value(Dictionary{}), static_cast<PropertyListFormat>(7), "Unknown"},
        {"null", Value(Dictionary{{"a", Value()}}), PropertyListFormat::XML, "no property-list kind"},
        {"url", Value(Array{Value(URL::fileURL("/x"))}), PropertyListFormat::Binary, "no property-list kind"},
        {"nul text", Value(std::string("a\0b", 3)), PropertyListFormat::XML, "NUL"},
        {"nul key", Value(Dictionary{{std::string("k\0", 2), 1}}), PropertyListFormat::Binary, "NUL"},
        {"nan", Value(0.0 / 0.0), PropertyListFormat::XML, "not finite"},
        // Such a text would make a file that cannot be read back.
        {"latin-1 text", Value(Array{Value("caf\xe9")}), PropertyListFormat::Binary, "not UTF-8"},
        {"latin-1 key", Value(Dictionary{{"\xff", 1}}), PropertyListFormat::XML, "not UTF-8"},
        {"deep", deep, PropertyListFormat::Binary, "deeper"},
    };
    for (const Case& c : cases) {
        ErrorRef error;
        EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(c.value, c.format, &error)) << c.what;
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(error->code(), NSPropertyListWriteInvalidError);
        EXPECT_NE(reasonOf(error).find(c.reasonPart), std::string::npos) << c.what << ": " << reasonOf(error);
    }
}

TEST(PropertyListSerializationTest, ReadsOpenStepText) {
    // The text mixes a line comment, a block comment, escapes, a trailing comma, hex data with
    // spaces, a nested dictionary and a \U escape.
    const char* text = R"(// comment
        { name = "Wren\"fall\n"; /* block */ list = (a, "b c", <0aFF 10>, ); nested = { k = v; }; u = "\U00e9"; })";
    PropertyListFormat format{};
    ErrorRef error;
    auto v = PropertyListSerialization::propertyListWithData(textBytes(text), &format, &error);
    ASSERT_TRUE(v) << reasonOf(error);
    EXPECT_EQ(format, PropertyListFormat::OpenStep);
    // "<0aFF 10>" becomes the three bytes 0x0a, 0xff and 0x10, and "\U00e9" becomes é.
    EXPECT_EQ(*v, Value(Dictionary{{"name", "Wren\"fall\n"},
                                   {"list", Array{Value("a"), Value("b c"), Value(Bytes{0x0a, 0xff, 0x10})}},
                                   {"nested", Dictionary{{"k", "v"}}},
                                   {"u", "é"}}));
    // A strings-file top level without braces.
    auto strings = PropertyListSerialization::propertyListWithData(textBytes("\"a\" = \"1\";\nb = 2;"));
    ASSERT_TRUE(strings);
    // The unquoted 2 is read as the text "2", not a number.
    EXPECT_EQ(*strings, Value(Dictionary{{"a", "1"}, {"b", "2"}}));
    // A parenthesised list is a valid top level by itself.
    auto single = PropertyListSerialization::propertyListWithData(textBytes("(x)"));
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, Value(Array{Value("x")}));
}

TEST(PropertyListSerializationTest, HostileOrBrokenInputIsRefusedNotFatal) {
    // The deep inputs are 2000 unclosed XML arrays and 100000 open parentheses, past any nesting
    // limit.
    std::string deepXML = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 2000; ++i) deepXML += "<array>";
    std::string deepOpenStep(100000, '(');
    // One array that claims 2^60 elements, with a valid offset table and trailer.
    std::string hugeCount = std::string("bplist00") + "\xaf\x13" + std::string("\x0f\xff\xff\xff\xff\xff\xff\xff", 8) +
                            "\x08" + std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x01" +
                            std::string(8, '\0') + std::string(7, '\0') + "\x12";
    // The cases cover empty input, a bare or garbage binary header, an unclosed XML dictionary, a
    // NUL character reference, deep nesting, a huge count, unterminated or trailing OpenStep text,
    // NUL escapes, a missing separator, bad hex, an invalid UTF-8 key and a lone surrogate.
    const std::string cases[] = {
        "",
        "bplist00",
        "bplist00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key></plist>",
        "<plist><string>a&#0;b</string></plist>",
        deepXML,
        deepOpenStep,
        hugeCount,
        "{ a = b; ",
        "{ a = \"b\\0\"; }",
        "{ a = \"\\u0000\"; }",
        "( a b )",
        "<0g>",
        "\"unterminated",
        "{ a = b; } trailing",
        "\"\xffk\" = \"v\";",
        "{ a = \"\\ud800\"; }",
        [] {
            const auto bomb = testing::propertyListBomb();  // ~600 bytes standing for 2.8e14 objects
            return std::string(bomb.begin(), bomb.end());
        }(),
    };
    for (const std::string& c : cases) {
        ErrorRef error;
        // Only the first 60 characters go into the failure message, since some inputs are very
        // long.
        EXPECT_FALSE(PropertyListSerialization::propertyListWithData(textBytes(c), nullptr, &error)) << c.substr(0, 60);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSPropertyListReadCorruptError);
        EXPECT_FALSE(reasonOf(error).empty());
    }
}

}  // namespace
}  // namespace ox
