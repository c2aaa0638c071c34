/*
 * Tests OXBidirectionalMap, a map from keys to values that also finds the key for a value. Each
 * case builds a map, checks lookups in both directions, and uses reasonOf to capture the exception
 * from a rejected request. The cases cover a constructor that refuses two keys sharing one value,
 * and setObject replacing a key's value and freeing the old one. They also cover the rejection of
 * absent Values in the dynamic form, copy-and-equality behaviour, and numbers of different kinds
 * that compare equal being treated as one value.
 */
#include "kit/collections/OXBidirectionalMap.h"
#include "testing/Raised.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ox {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Map = OXBidirectionalMap<std::string, int>;

// Runs f, which must raise, and returns the reason so callers can match the message text. The name
// check uses EXPECT_EQ, which does not stop the test, so a wrongly named exception is reported but
// its reason is still returned.
std::string reasonOf(const std::function<void()>& f) {
    Exception e = testing::raised(f);
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    return e.reason();
}

TEST(BidirectionalMap, ReadsBothWaysAndRejectsSharedValues) {
    Map m({{"a", 1}, {"b", 2}});
    EXPECT_EQ(m.keyForObject(2), "b");
    EXPECT_EQ(m.objectForKeyedSubscript("a"), 1);
    EXPECT_EQ(m.objectForKeyedSubscript("z"), std::nullopt);
    EXPECT_EQ(m.keyForObject(9), std::nullopt);
    EXPECT_EQ(m.count(), 2u);
    auto keys = m.allKeys();
    auto values = m.allValues();
    // Relies on allKeys and allValues listing pairs in matching order, so index i of each names
    // one pair.
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(m.objectForKeyedSubscript(keys[i]), values[i]);

    // Two keys sharing the value 1 would make the reverse lookup ambiguous, so construction
    // raises. The reason embeds a description of the whole provided mapping.
    std::string reason = reasonOf([] { Map({{"a", 1}, {"b", 1}}); });
    EXPECT_THAT(reason, StartsWith("Parameter assertion failure: "));
    EXPECT_THAT(reason, HasSubstr("OXBidirectionalMap"));
    EXPECT_THAT(reason, HasSubstr("Provided mapping ({"));
    EXPECT_THAT(reason, HasSubstr("a = 1;"));
    EXPECT_THAT(reason, HasSubstr("b = 1;"));
    EXPECT_THAT(reason, HasSubstr("}) is not bijective"));
}

TEST(BidirectionalMap, AssignmentKeepsBothDirectionsInStep) {
    Map m;
    m.setObject(1, "k");
    // Re-inserting the identical pair 1 and "k" still raises, because the value check runs even
    // when the key already holds that value.
    EXPECT_THAT(reasonOf([&] { m.setObject(1, "k"); }), HasSubstr("Object must not exist in the map prior to insertion"));
    EXPECT_THAT(reasonOf([&] { m.setObject(1, "other"); }), HasSubstr("Object must not exist"));
    EXPECT_EQ(m.count(), 1u);  // the failed calls changed nothing

    // "k" already held 1. Setting a new value on the same key replaces it and drops the reverse
    // entry for 1, as the next lines confirm.
    m.setObject(2, "k");  // replaces: 1 is free again
    EXPECT_EQ(m.objectForKeyedSubscript("k"), 2);
    EXPECT_EQ(m.keyForObject(1), std::nullopt);
    m.setObject(1, "j");
    EXPECT_EQ(m.keyForObject(1), "j");

    // Removing an absent key is a no-op.
    m.removeObjectForKey("absent");
    EXPECT_EQ(m.count(), 2u);
    m.removeObjectForKey("k");
    EXPECT_EQ(m.objectForKeyedSubscript("k"), std::nullopt);
    // Removal clears the reverse direction as well as the forward one.
    EXPECT_EQ(m.keyForObject(2), std::nullopt);
    EXPECT_EQ(m.count(), 1u);
}

TEST(BidirectionalMap, AbsentKeysAndValuesOfTheDynamicFormRaise) {
    // The default template arguments hold dynamic Values, where Value() is the absent value.
    // mapWithDictionary requires its argument to hold a Dictionary.
    OXBidirectionalMap<> m = OXBidirectionalMap<>::mapWithDictionary(Value(Dictionary{{"a", 1}}));
    EXPECT_THAT(reasonOf([&] { m.setObject(Value(), Value("a")); }), HasSubstr("failure: key && obj in setObject"));
    EXPECT_THAT(reasonOf([&] { m.setObject(Value(3), Value()); }), HasSubstr("failure: key && obj in"));
    EXPECT_THAT(reasonOf([&] { m.objectForKeyedSubscript(Value()); }), HasSubstr("failure: key in"));
    EXPECT_THAT(reasonOf([&] { m.removeObjectForKey(Value()); }), HasSubstr("failure: key in"));
    EXPECT_THAT(reasonOf([] { OXBidirectionalMap<>::mapWithDictionary(Value("not one")); }), HasSubstr("failure: dictionary in"));
    // An absent value inside the dictionary is caught during construction, and the reason names
    // mapWithDictionary.
    EXPECT_THAT(reasonOf([] { OXBidirectionalMap<>::mapWithDictionary(Value(Dictionary{{"a", 1}, {"b", Value()}})); }),
                HasSubstr("failure: key && obj in mapWithDictionary"));
    EXPECT_THAT(reasonOf([] { OXBidirectionalMap<>({{Value("a"), Value()}}); }), HasSubstr("failure: key && obj in"));
    // keyForObject answers an absent Value with nullopt instead of raising, unlike
    // objectForKeyedSubscript and removeObjectForKey.
    EXPECT_EQ(m.keyForObject(Value()), std::nullopt);
    EXPECT_EQ(m.keyForObject(Value(1)), Value("a"));
    EXPECT_EQ(m.count(), 1u);
}

TEST(BidirectionalMap, IsACopyAndComparesByPairs) {
    std::map<std::string, int> source{{"a", 1}, {"b", 2}};
    Map m(source);
    // Changing source after construction leaves m untouched, so the map holds its own copy of the
    // pairs.
    source["c"] = 3;
    source["a"] = 9;
    EXPECT_EQ(m.count(), 2u);
    EXPECT_EQ(m.objectForKeyedSubscript("a"), 1);

    // Equality and hash ignore the order in which pairs were given.
    Map same({{"b", 2}, {"a", 1}});
    EXPECT_EQ(m, same);
    EXPECT_EQ(m.hash(), same.hash());
    same.setObject(3, "c");
    EXPECT_NE(m, same);
    EXPECT_EQ(m.dictionary(), (Map::Dictionary{{"a", 1}, {"b", 2}}));
}

TEST(BidirectionalMap, ValuesEqualAcrossNumberKindsAreOneValue) {
    // 2^53 + 1 has no double of its own: it equals the double 2^53.
    const std::int64_t big = (std::int64_t{1} << 53) + 1;
    // Each pair holds two Values of different kinds that compare equal: a 64-bit integer and the
    // double it rounds to, 1 and true, and 0 and -0.0.
    const std::vector<std::pair<Value, Value>> shared = {
        {Value(big), Value(9007199254740992.0)},
        {Value(std::uint64_t(big)), Value(9007199254740992.0)},
        {Value(1), Value(true)},
        {Value(0), Value(-0.0)},
    };
    for (const auto& pair : shared) {
        const Value& x = pair.first;
        const Value& y = pair.second;
        // Using both as values under separate keys must fail the bijectivity check. A key stored
        // for x must also be found by looking up y.
        std::string reason = reasonOf([&] { OXBidirectionalMap<>({{Value("x"), x}, {Value("y"), y}}); });
        EXPECT_THAT(reason, HasSubstr("is not bijective")) << x.description() << " / " << y.description();
        OXBidirectionalMap<> m;
        m.setObject(x, Value("x"));
        EXPECT_EQ(m.keyForObject(y), Value("x")) << y.description();
    }
}

}  // namespace
}  // namespace ox
