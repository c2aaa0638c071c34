/*
 * Tests the two forms of a progress reading: the OXProgress object, made through its factories,
 * and the OXProgressValue<T> value, which holds either a fraction or a final result. Both forms
 * answer progress 1 for a result, and a fraction of 1 never equals a result. Only the object form
 * checks that a fraction lies in [0, 1]; the value form is checked when it is turned into an
 * object. The last test converts between the two forms in both directions.
 */
#include "kit/execution/OXProgress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <tl/expected.hpp>

#include "testing/Raised.h"

namespace ox {
namespace {

// A fraction of 1 and a finished result both read 1.0, so only hasResult and isEqual tell them
// apart. Equal results also hash alike. copy is expected to hand back the very same shared object.
TEST(Progress, FractionsAndFinalValuesAreDistinctValueObjects) {
    auto almost = OXProgress::progressWithProgress(1);
    auto done = OXProgress::progressWithResult(Value("file.bin"));
    EXPECT_EQ(almost->progress(), 1.0);
    EXPECT_FALSE(almost->hasResult());
    EXPECT_EQ(done->progress(), 1.0);
    EXPECT_EQ(done->result(), Value("file.bin"));
    EXPECT_FALSE(almost->isEqual(*done));
    EXPECT_TRUE(done->isEqual(*OXProgress::progressWithResult(Value("file.bin"))));
    EXPECT_EQ(done->hash(), OXProgress::progressWithResult(Value("file.bin"))->hash());
    EXPECT_EQ(OXProgress().progress(), 0.0);
    EXPECT_EQ(OXProgress::copy(done), done);
}

// Each bad value, NaN included, must raise NSInvalidArgumentException with a %g message, so NaN
// prints as "nan". The value form accepts the fraction and raises only when objcProgress builds
// the object.
TEST(Progress, FractionsOutsideTheRangeAreRefusedByBothForms) {
    for (double bad : {-0.1, 1.5, std::nan("")}) {
        SCOPED_TRACE(bad);
        const std::string message = stringWithFormat("Progress must be in range [0, 1], got %g", bad);
        auto raised = testing::raised([&] { OXProgress p(bad); });
        EXPECT_EQ(raised.name(), NSInvalidArgumentException);
        EXPECT_THAT(raised.reason(), ::testing::EndsWith(message));
        EXPECT_THAT(testing::raised([&] { OXProgressValue<Value>::progress(bad).objcProgress(); }).reason(),
                    ::testing::EndsWith(message));
    }
}

// map leaves a fraction untouched and returns the same object. On a result it builds a new object.
// A mapper that returns an empty Value gives a reading of 1 with no result, not a fraction.
TEST(Progress, MapTransformsOnlyFinalValues) {
    auto fraction = OXProgress::progressWithProgress(0.3);
    EXPECT_EQ(OXProgress::map(fraction, [](const Value&) { return Value(1); }), fraction);
    auto done = OXProgress::progressWithResult(Value(2));
    auto mapped = OXProgress::map(done, [](const Value& v) { return Value(*v.intValue() * 10); });
    EXPECT_NE(mapped, done);
    EXPECT_EQ(mapped->result(), Value(20));
    auto emptied = OXProgress::map(done, [](const Value&) { return Value(); });
    EXPECT_EQ(emptied->progress(), 1.0);
    EXPECT_FALSE(emptied->hasResult());
}

// The value form's map keeps the case. A fraction stays the same fraction, and an exception thrown
// by the mapper reaches the caller.
TEST(ProgressValue, ReadingsMapEqualityAndHash) {
    auto result = OXProgressValue<int>::result(7);
    auto fraction = OXProgressValue<int>::progress(0.3);
    EXPECT_EQ(result.progress(), 1.0);
    EXPECT_EQ(result.result(), 7);
    EXPECT_EQ(fraction.result(), std::nullopt);
    EXPECT_EQ(fraction.map([](int x) { return std::to_string(x); }), OXProgressValue<std::string>::progress(0.3));
    EXPECT_EQ(result.map([](int x) { return std::to_string(x); }), OXProgressValue<std::string>::result("7"));
    EXPECT_THROW(result.map([](int) -> int { throw std::runtime_error("bad"); }), std::runtime_error);
    // The unchecked value form keeps any fraction.
    EXPECT_EQ(OXProgressValue<int>::progress(2.5).progress(), 2.5);

    // A fraction of 1 and a result of 1 differ by case, in equality and (as the case goes first) in hash.
    EXPECT_NE(OXProgressValue<double>::progress(1), OXProgressValue<double>::result(1));
    // Three inserts but two elements, since the second result(7) equals the first.
    std::unordered_set<OXProgressValue<int>> set{result, fraction, OXProgressValue<int>::result(7)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(std::hash<OXProgressValue<double>>{}(OXProgressValue<double>::progress(1)),
              std::hash<OXProgressValue<double>>{}(OXProgressValue<double>::result(1)));
}

// successResult and failureResult look inside a tl::expected result. A fraction gives neither.
TEST(ProgressValue, OutcomeResultsGiveTheirSuccessOrFailure) {
    using Outcome = tl::expected<int, std::string>;
    auto ok = OXProgressValue<Outcome>::result(Outcome(5));
    auto failed = OXProgressValue<Outcome>::result(tl::unexpected<std::string>("timeout"));
    auto fraction = OXProgressValue<Outcome>::progress(0.5);
    EXPECT_EQ(ok.successResult(), 5);
    EXPECT_EQ(ok.failureResult(), std::nullopt);
    EXPECT_EQ(failed.successResult(), std::nullopt);
    EXPECT_EQ(failed.failureResult(), "timeout");
    EXPECT_EQ(fraction.successResult(), std::nullopt);
    EXPECT_EQ(fraction.failureResult(), std::nullopt);
}

// fromObject must rebuild exactly the value that objcProgress produced, for both a fraction and a
// result.
TEST(ProgressValue, ConvertsToTheObjectFormAndBack) {
    auto fraction = OXProgressValue<Value>::progress(0.4);
    EXPECT_EQ(OXProgressValue<Value>::fromObject(*fraction.objcProgress()), fraction);
    auto result = OXProgressValue<Value>::result(Value("r"));
    auto object = result.objcProgress();
    EXPECT_EQ(object->progress(), 1.0);
    EXPECT_EQ(OXProgressValue<Value>::fromObject(*object), result);
    // A result type with a Value counterpart is converted first.
    EXPECT_EQ(OXProgressValue<std::string>::result("text").objcProgress()->result(), Value("text"));

    // An OXProgress object stored as a result Value comes back as an ObjectRef to the same object
    // when read with ObjectRef as the result type.
    auto kitObject = OXProgress::progressWithProgress(0.5);
    auto holding = OXProgress::progressWithResult(Value(std::const_pointer_cast<OXProgress>(kitObject)));
    EXPECT_EQ(OXProgressValue<ObjectRef>::fromObject(*holding).result(), ObjectRef(std::const_pointer_cast<OXProgress>(kitObject)));
    // The concept accepts OXProgressValue and rejects a plain int.
    static_assert(OXProgressProtocol<OXProgressValue<int>>);
    static_assert(!OXProgressProtocol<int>);
}

}  // namespace
}  // namespace ox
