/*
 * Exercises the enumeration template through the two shipped enumerations and one local
 * enumeration whose members are declared out of value order: walks in value and in declaration
 * order, equality and ordering, the raised failures and their messages, boxing by type code, a
 * keyed archive round trip and its binary property-list layout, and lookup of class operations
 * through the class record.
 */
#include "kit/foundation/OXEnum.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include "kit/foundation/OXExecutionResultStatus.h"
#include "kit/foundation/OXObjcTrinary.h"
#include "kit/foundation/ValueBox+OX.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using Status = OXExecutionResultStatus;

// Runs f, which must raise, checks the exception's name and hands back its reason so that callers
// can match the message text.
std::string reasonOf(const std::function<void()>& f, std::string_view expectedName) {
    Exception e = testing::raised(f);
    EXPECT_EQ(e.name(), expectedName);
    return e.reason();
}

// Status values are 0, 1 and 2; the walk stops with null after 2 instead of wrapping back to 0.
TEST(Enum, ValueOrderWalksUpwardWithoutWrapping) {
    auto s = Status::enumWithLowestValue();
    EXPECT_EQ(s->name(), "OXExecutionResultStatusSuccess");
    s = s->enumWithNextValue();
    EXPECT_EQ(s->name(), "OXExecutionResultStatusRetryableFailure");
    s = s->enumWithNextValue();
    EXPECT_EQ(s->name(), "OXExecutionResultStatusNonRetryableFailure");
    EXPECT_EQ(s->enumWithNextValue(), nullptr);

    for (auto each : {&Status::enumerateSortedValuesUsingBlock}) {
        std::vector<std::uint64_t> seen;
        each([&](OXExecutionResultStatusRaw v) { seen.push_back(v); });
        EXPECT_THAT(seen, ElementsAre(0, 1, 2));
    }
    std::vector<std::uint64_t> trinary;
    // Trinary declares its members in value order, so the declaration-order walk also yields 0, 1,
    // 2.
    OXObjcTrinary::enumerateValuesUsingBlock([&](OXObjcTrinaryRaw v) { trinary.push_back(v); });
    EXPECT_THAT(trinary, ElementsAre(0, 1, 2));
    std::vector<std::string> names;
    OXObjcTrinary::enumerateEnumUsingBlock([&](const OXObjcTrinary::Ref& e) { names.push_back(e->name()); });
    EXPECT_THAT(names, ElementsAre("OXObjcTrinaryNo", "OXObjcTrinaryYes", "OXObjcTrinaryUnknown"));
    EXPECT_EQ(Status::fields().size(), 3u);
    EXPECT_EQ(Status::fieldNamesToValues().keyForObject(2), "OXExecutionResultStatusNonRetryableFailure");
}

// Value order, not declaration order, drives lowest, next and sorted walks.
enum ShuffledRaw : std::uint64_t { ShuffledHigh = 9, ShuffledLow = 2, ShuffledMid = 5 };
// Declared as 9, 2, 5, so the sorted table (2, 5, 9) and the declared names differ in order.
class Shuffled : public OXEnumeration<Shuffled, ShuffledRaw> {
    OX_CLASS(Shuffled, Object)
public:
    using OXEnumeration::OXEnumeration;
    static constexpr std::array<Member, 3> members{
        {{"ShuffledHigh", ShuffledHigh}, {"ShuffledLow", ShuffledLow}, {"ShuffledMid", ShuffledMid}}};
};
OX_REGISTER_ENUM(Shuffled)

TEST(Enum, OrderOfValuesIsNumericWhateverTheDeclarationOrder) {
    // Lowest is 2 (ShuffledLow) although ShuffledHigh is declared first; the next value is 5.
    EXPECT_EQ(Shuffled::enumWithLowestValue()->rawValue(), ShuffledLow);
    EXPECT_EQ(Shuffled::enumWithLowestValue()->enumWithNextValue()->rawValue(), ShuffledMid);
    std::vector<std::uint64_t> sorted, declared;
    Shuffled::enumerateSortedValuesUsingBlock([&](ShuffledRaw v) { sorted.push_back(v); });
    Shuffled::enumerateValuesUsingBlock([&](ShuffledRaw v) { declared.push_back(v); });
    EXPECT_THAT(sorted, ElementsAre(2, 5, 9));
    // enumerateValuesUsingBlock goes through fields(), which follows fieldNames in declaration
    // order.
    EXPECT_THAT(declared, ElementsAre(9, 2, 5));
}

TEST(Enum, MembersCompareByValueAndAreAlwaysNewObjects) {
    auto byName = Status::enumWithName("OXExecutionResultStatusSuccess");
    auto byValue = Status::enumWithValue(0);
    // Compares the shared pointers: two lookups of one member give two distinct objects.
    EXPECT_NE(byName, byValue);
    EXPECT_TRUE(byName->isEqual(*byValue));
    // The hash is the value itself, here 0.
    EXPECT_EQ(byName->hash(), 0u);
    EXPECT_EQ(byValue->hash(), 0u);
    auto copy = byName->copy();
    EXPECT_NE(copy, byName);
    EXPECT_TRUE(copy->isEqual(*byName));
    // success() calls enumWithName on each call, so every call yields a new object.
    EXPECT_NE(Status::success(), Status::success());

    // Same value, different enumerations: not equal.
    EXPECT_FALSE(OXObjcTrinary::yes()->isEqual(*Status::retryableFailure()));
    // The class check in isEqual makes value 1 of two different enumerations unequal, while two
    // trinary objects with value 1 are equal.
    EXPECT_TRUE(OXObjcTrinary::yes()->isEqual(*OXObjcTrinary::enumWithName("OXObjcTrinaryYes")));
    // trinaryWithBool(true) picks value 1, the same value as the member named OXObjcTrinaryYes.
    EXPECT_TRUE(OXObjcTrinary::trinaryWithBool(true)->isEqual(*OXObjcTrinary::enumWithName("OXObjcTrinaryYes")));
    EXPECT_TRUE(OXObjcTrinary::trinaryWithBool(false)->isEqual(*OXObjcTrinary::no()));

    EXPECT_EQ(Status::enumWithValue(2)->compare(*Status::enumWithValue(0)), std::strong_ordering::greater);
    EXPECT_EQ(Status::enumWithValue(1)->compare(*Status::enumWithValue(1)), std::strong_ordering::equal);
    // Compared as unsigned: UINT64_MAX is the highest value, so 0 sorts below it; as a signed
    // value it would read as -1 and the order would flip.
    EXPECT_EQ(Status::enumWithValue(0)->compare(*Status::enumWithValue(UINT64_MAX)), std::strong_ordering::less);

    EXPECT_THAT(byName->description(), MatchesRegex("<OXExecutionResultStatus: 0x[0-9a-f]+, "
                                                    "OXExecutionResultStatusSuccess: 0>"));
}

TEST(Enum, FailuresRaiseTheirMessages) {
    // The name belongs to another enumeration; lookup uses only this class's table, so it raises.
    EXPECT_THAT(reasonOf([] { Status::enumWithName("OXObjcTrinaryYes"); }, NSInvalidArgumentException),
                HasSubstr("Field OXObjcTrinaryYes does not exist in the enum OXExecutionResultStatus"));
    auto stray = Status::enumWithValue(7);  // accepted: no check at creation
    // Value 7 has no member, yet hash and isEqual work on the bare value.
    EXPECT_EQ(stray->hash(), 7u);
    EXPECT_TRUE(stray->isEqual(*Status::enumWithValue(7)));
    // name() finds no key for 7 in the bidirectional map and raises.
    EXPECT_THAT(reasonOf([&] { (void)stray->name(); }, NSInternalInconsistencyException),
                HasSubstr("Name doesn't exist for value 7"));
    // description() calls name(), so it fails with the same message.
    EXPECT_THAT(reasonOf([&] { (void)stray->description(); }, NSInternalInconsistencyException),
                HasSubstr("Name doesn't exist for value 7"));
    // Described without the name it lacks, so that the mapping failure is the one reported.
    EXPECT_THAT(reasonOf([&] { (void)stray->enumWithNextValue(); }, NSInternalInconsistencyException),
                MatchesRegex(".*Could not find mapping for enum value <OXExecutionResultStatus: 0x[0-9a-f]+, 7>"));
    // A null callback fails the parameter check before any member is built.
    EXPECT_THAT(reasonOf([] { Status::enumerateEnumUsingBlock(nullptr); }, NSInvalidArgumentException),
                HasSubstr("Parameter assertion failure: block in enumerateEnumUsingBlock"));
    // The other two enumerations check their callback themselves before doing any work.
    EXPECT_THROW(Status::enumerateValuesUsingBlock(nullptr), Exception);
    EXPECT_THROW(Status::enumerateSortedValuesUsingBlock(nullptr), Exception);
}

TEST(Enum, BoxingFollowsTheTypeCode) {
    // box() widens the value to uint64, so the box's type code is "Q" whatever the enumeration's
    // raw type is.
    ValueBox box = valueWithOXExecutionResultStatus(OXExecutionResultStatusNonRetryableFailure);
    EXPECT_EQ(box.objCType(), "Q");
    EXPECT_TRUE(ox_isKindOfObjCType(box, "Q"));
    EXPECT_FALSE(ox_isKindOfObjCType(box, "q"));
    EXPECT_FALSE(ox_isKindOfObjCType(box, nullptr));
    EXPECT_EQ(OXExecutionResultStatusValue(box), OXExecutionResultStatusNonRetryableFailure);

    struct Case {
        ValueBox box;
        std::uint64_t expected;
    };
    // Unboxing follows the type code: int32 -1 sign-extends to UINT64_MAX, uint32 0xFFFFFFFF stays
    // 4294967295, and the 64-bit kinds keep their bits, so int64 -2 becomes UINT64_MAX - 1.
    for (const Case& c : {Case{ValueBox::of(std::int32_t{-1}), UINT64_MAX},
                          Case{ValueBox::of(std::uint32_t{0xFFFFFFFFu}), 0xFFFFFFFFull},
                          Case{ValueBox::of(std::int64_t{-2}), UINT64_MAX - 1},
                          Case{ValueBox::of(std::uint64_t{UINT64_MAX}), UINT64_MAX}})
        EXPECT_EQ(static_cast<std::uint64_t>(OXObjcTrinaryValue(c.box)), c.expected) << c.box.objCType();

    // A double box raises, and the message names its type code.
    EXPECT_THAT(reasonOf([] { OXExecutionResultStatusValue(ValueBox::of(2.0)); }, NSInternalInconsistencyException),
                HasSubstr("Invalid type encoding for enum value: d"));
    // A 16-bit integer is not among the accepted kinds, so it raises as well.
    EXPECT_THROW(OXExecutionResultStatusValue(ValueBox::of(std::int16_t{1})), Exception);
}

TEST(Enum, SecureKeyedCodingRoundTripsThroughOneBoxedEntry) {
    for (auto member : Status::fields()) {
        ErrorRef error;
        auto data = KeyedArchiver::archivedDataWithRootObject(Value(member), true, &error);
        ASSERT_TRUE(data) << error->description();
        auto back = KeyedUnarchiver::unarchivedObjectOfClasses({"OXExecutionResultStatus"}, *data, &error);
        ASSERT_TRUE(back) << error->description();
        EXPECT_TRUE(back->object()->isEqual(*member));
        // Decoding builds a new object that is equal to the original but not the same object.
        EXPECT_NE(back->object(), member);

        // Refused when the class is not among the allowed ones.
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({"OXObjcTrinary"}, *data, &error));
    }
    // The archived object: its class record, and one entry "value" referring to an integer.
    auto data = *KeyedArchiver::archivedDataWithRootObject(Value(Status::nonRetryableFailure()), true, nullptr);
    // Parses the binary archive: "$top"/"root" holds an index into "$objects", and the object's
    // "value" entry holds another index, which leads to the integer.
    plist_t p = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &p);
    plist_t objects = plist_dict_get_item(p, "$objects");
    std::uint64_t root = 0, value = 0, number = 0;
    plist_get_uid_val(plist_dict_get_item(plist_dict_get_item(p, "$top"), "root"), &root);
    plist_t object = plist_array_get_item(objects, static_cast<std::uint32_t>(root));
    // Only the class reference and the single "value" key are written.
    EXPECT_EQ(plist_dict_get_size(object), 2u);  // "$class" and "value"
    plist_get_uid_val(plist_dict_get_item(object, "value"), &value);
    plist_t boxed = plist_array_get_item(objects, static_cast<std::uint32_t>(value));
    ASSERT_EQ(plist_get_node_type(boxed), PLIST_UINT);
    plist_get_uint_val(boxed, &number);
    // 2 is the value of nonRetryableFailure.
    EXPECT_EQ(number, 2u);
    plist_free(p);
}

TEST(Enum, KnownThroughTheInterfaceAndTheClassRecord) {
    // The lookup by name succeeds because OXObjcTrinary.cpp registers the class.
    const Class* cls = Class::named("OXObjcTrinary");
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(cls->conformsTo(OXEnum::staticInterface()));
    EXPECT_TRUE(cls->supportsSecureCoding());
    const OXEnum::ClassOperations* ops = OXEnum::classOperations(*cls);
    ASSERT_NE(ops, nullptr);
    // The operations return plain objects, so the test casts to the interface to read value and
    // name.
    EXPECT_EQ(dynamic_cast<OXEnum&>(*ops->enumWithName("OXObjcTrinaryUnknown")).value(), 2u);
    EXPECT_EQ(dynamic_cast<OXEnum&>(*ops->enumWithLowestValue()).name(), "OXObjcTrinaryNo");
    EXPECT_EQ(ops->fields().size(), 3u);
    EXPECT_EQ(ops->fieldNamesToValues().count(), 3u);
    // Object never registered any operations, so the lookup gives null.
    EXPECT_EQ(OXEnum::classOperations(Object::staticClass()), nullptr);
    // "value" is the stored property that describe() declares.
    EXPECT_EQ(OXObjcTrinary::yes()->valueForKey("value"), Value(1));
}

}  // namespace
}  // namespace ox
