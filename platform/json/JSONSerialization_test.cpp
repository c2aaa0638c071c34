/*
 * Tests reading each JSON kind, writing compactly with sorted keys and reading the result back,
 * the error records for unreadable input, the nesting limits, and values that have no JSON form.
 */
#include "platform/json/JSONSerialization.h"

#include <gtest/gtest.h>

#include <string>

namespace ox {
namespace {

TEST(JSONSerialization, ReadsEveryKind) {
    auto v = JSONSerialization::JSONObjectWithData(
        R"({"s":"x","i":-3,"u":18446744073709551615,"d":1.5,"b":true,"n":null,"a":[1,"two"],"o":{"k":{}}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->find("s"), Value("x"));
    EXPECT_EQ(v->find("i")->kind(), Value::Kind::Int);
    EXPECT_EQ(v->find("u")->kind(), Value::Kind::UInt);
    EXPECT_EQ(*v->find("d"), Value(1.5));
    EXPECT_EQ(*v->find("b"), Value(true));
    EXPECT_TRUE(v->find("n")->isNull());
    EXPECT_EQ(*v->find("a"), Value(Array{1, "two"}));
    EXPECT_TRUE(v->find("o")->find("k")->dictionary());
    // A repeated key keeps its last value, at any depth.
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(R"({"a":1,"b":[{"c":1,"c":[2]}],"a":{"d":null}})"),
              Value(Dictionary{{"a", Dictionary{{"d", Value()}}}, {"b", Array{Dictionary{{"c", Array{2}}}}}}));
}

TEST(JSONSerialization, RoundTripsCompactly) {
    Value doc = Dictionary{{"event", "e"}, {"is_successful", false}, {"n", 7}, {"list", Array{1.25, Value()}}};
    auto text = JSONSerialization::dataWithJSONObject(doc);
    ASSERT_TRUE(text);
    // Keys come out sorted whatever the construction order, 7 stays an integer, and there is no
    // whitespace.
    EXPECT_EQ(*text, R"({"event":"e","is_successful":false,"list":[1.25,null],"n":7})");
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(*text), doc);
}

TEST(JSONSerialization, BadInputIsAnErrorRecord) {
    using namespace std::string_literals;
    for (const std::string& bad :
         {""s, "{"s, "<html>404</html>"s, "{\"a\":1}x"s, "[1,]"s, "\"\xff\""s, "{} {}"s,
          // Nothing may follow the document, a NUL and what comes after it included.
          "{\"a\":1}\0{\"b\":2}"s, "[1]\0"s, "\0"s, "\"a\0b\""s, "1\0 "s}) {
        ErrorRef error;
        EXPECT_FALSE(JSONSerialization::JSONObjectWithData(bad, &error)) << bad;
        ASSERT_NE(error, nullptr) << bad;
        EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
        EXPECT_EQ(error->code(), 3840);
    }
    ErrorRef deep;
    // 1000 nested arrays are refused as too deep, and the refusal is an error record like any
    // other.
    EXPECT_FALSE(JSONSerialization::JSONObjectWithData(std::string(1000, '[') + std::string(1000, ']'), &deep));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(" [1, \"\\u0000\"]\r\n\t "), Value(Array{1, "\0"s}));
}

TEST(JSONSerialization, NestingStopsAtTheSharedLimit) {
    auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto objects = [](std::size_t depth) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) s += "{\"k\":";
        return s + "0" + std::string(depth, '}');
    };
    // Exactly kMaximumNestingDepth levels still parse, for both arrays and objects.
    EXPECT_TRUE(JSONSerialization::JSONObjectWithData(arrays(kMaximumNestingDepth)));
    EXPECT_TRUE(JSONSerialization::JSONObjectWithData(objects(kMaximumNestingDepth)));
    struct Case {
        const char* name;
        std::string text;
        std::size_t maxDepth;
    } cases[] = {
        {"one past the limit", arrays(kMaximumNestingDepth + 1), kMaximumNestingDepth},
        {"40,000 arrays", arrays(40000), kMaximumNestingDepth},
        {"40,000 objects", objects(40000), kMaximumNestingDepth},
        {"unterminated 40,000", std::string(40000, '['), kMaximumNestingDepth},
        {"a caller's larger limit", arrays(40000), 1000000},
        {"a caller's smaller limit", arrays(4), 3},
    };
    for (const Case& c : cases) {
        ErrorRef error;
        EXPECT_FALSE(JSONSerialization::JSONObjectWithData(c.text, &error, c.maxDepth)) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->code(), 3840) << c.name;
        EXPECT_EQ(error->localizedDescription(), "JSON nesting is too deep") << c.name;
    }
}

TEST(JSONSerialization, UnwritableValuesAreErrors) {
    // These cover bytes, a URL, a Date nested in a dictionary (so a failure at depth counts),
    // infinity inside an array, and a string that dump rejects.
    for (const Value& bad : {Value(Bytes{1}), Value(URL("https://h/")), Value(Dictionary{{"d", Date{1}}}),
                             Value(Array{std::numeric_limits<double>::infinity()}), Value(std::string("\xc3\x28"))}) {
        ErrorRef error;
        EXPECT_FALSE(JSONSerialization::dataWithJSONObject(bad, &error)) << bad.description();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), 3851);
        // isValidJSONObject agrees because it calls dataWithJSONObject.
        EXPECT_FALSE(JSONSerialization::isValidJSONObject(bad));
    }
}

}  // namespace
}  // namespace ox
