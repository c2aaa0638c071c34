/*
 * Tests the three builders of the block transformers and the refusal of missing callables. A
 * callable that appends a marker shows which direction ran. For each builder the tests check the
 * resulting class, whether reverse is allowed, and the output in each direction. Missing callables
 * must raise the invalid-argument exception whose reason names the condition, at build time and
 * not at first use.
 */
#include "kit/transformers/OXValueTransformer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/Raised.h"

namespace ox {
namespace {

using ::testing::HasSubstr;

// Appends a marker to a text, so each direction shows which callable ran.
OXValueTransformerBlock appending(std::string marker) {
    // A null input gives nullopt, which tests that "nothing given" passes through the forward
    // callable.
    return [marker](const Value* v) -> std::optional<Value> {
        if (!v) return std::nullopt;
        return Value(*v->string() + marker);
    };
}

TEST(OXValueTransformer, EachBuilderRunsItsCallablesInTheirDirections) {
    const Value a("a");

    auto oneWay = OXValueTransformer::transformerWithBlock(appending("+f"));
    // The exact class is compared by identity of the class record, not by kind.
    EXPECT_EQ(&oneWay->objectClass(), &OXValueTransformer::staticClass());
    EXPECT_FALSE(oneWay->allowsReverseTransformation());
    EXPECT_EQ(oneWay->transformedValue(&a), Value("a+f"));
    EXPECT_EQ(oneWay->transformedValue(nullptr), std::nullopt);
    EXPECT_FALSE(oneWay->reverseBlock());
    // Reversing a one-way transformer raises from the base ValueTransformer, since
    // OXValueTransformer does not override reverseTransformedValue.
    Exception e = testing::raised([&] { oneWay->reverseTransformedValue(&a); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_EQ(e.reason(), "OXValueTransformer does not allow reverse transformation");

    auto twoWay = OXValueTransformer::reversibleTransformerWithForwardBlock(appending("+f"), appending("+r"));
    EXPECT_EQ(&twoWay->objectClass(), &OXReversibleValueTransformer::staticClass());
    EXPECT_TRUE(twoWay->isKindOfClass(OXValueTransformer::staticClass()));
    EXPECT_TRUE(twoWay->allowsReverseTransformation());
    EXPECT_EQ(twoWay->transformedValue(&a), Value("a+f"));
    EXPECT_EQ(twoWay->reverseTransformedValue(&a), Value("a+r"));
    // transformedValueClass is not overridden, so it reports the base Object class.
    EXPECT_EQ(&twoWay->transformedValueClass(), &Object::staticClass());

    auto same = OXValueTransformer::reversibleTransformerWithBlock(appending("+s"));
    EXPECT_EQ(same->transformedValue(&a), Value("a+s"));
    EXPECT_EQ(same->reverseTransformedValue(&a), Value("a+s"));
}

TEST(OXValueTransformer, MissingCallablesAreRefusedWhenBuilt) {
    struct Case {
        const char* condition;
        std::function<void()> build;
    };
    // A null single callable reports "forwardBlock" and not "reverseBlock", because the base
    // constructor checks first.
    const Case cases[] = {
        {"forwardBlock", [] { OXValueTransformer::transformerWithBlock(nullptr); }},
        {"forwardBlock", [] { OXValueTransformer::reversibleTransformerWithForwardBlock(nullptr, appending("r")); }},
        {"reverseBlock", [] { OXValueTransformer::reversibleTransformerWithForwardBlock(appending("f"), nullptr); }},
        {"forwardBlock", [] { OXValueTransformer::reversibleTransformerWithBlock(nullptr); }},
    };
    for (const Case& c : cases) {
        Exception e = testing::raised(c.build);
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_THAT(e.reason(), HasSubstr(std::string("Parameter assertion failure: ") + c.condition + " in "));
    }
}

}  // namespace
}  // namespace ox
