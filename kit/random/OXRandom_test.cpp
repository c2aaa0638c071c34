/*
 * Checks OXRandom against the standard library: the engine against std::minstd_rand, integer draws
 * against std::independent_bits_engine, doubles against an exact fused formula and
 * std::generate_canonical. stdEngineAt copies a generator's engine into a std::minstd_rand so an
 * oracle can run alongside it. Most tests compare values and then the two engines' positions,
 * which proves both took the same number of steps. Other groups cover seed and state-text
 * reduction, replay and reset, parameter assertions that leave the engine untouched, weighted
 * choice and use with std::shuffle.
 */
#include "kit/random/OXRandom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Exception.h"

namespace ox {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// Wraps the text in std::optional so the constructor that keeps text unparsed is chosen; the text
// is read only when a generator resets to it.
OXRandomStateRef stateText(std::string text) { return std::make_shared<const OXRandomState>(std::optional(text)); }

std::string engineText(const OXRandom& random) { return random.engineState()->engineState(); }

// std::stoul throws on text without leading digits, so this is used only on states the generator
// itself wrote, which are plain decimals.
std::uint32_t engineNumber(const OXRandom& random) {
    return static_cast<std::uint32_t>(std::stoul(engineText(random)));
}

// The standard library's engine at the same point as a generator.
std::minstd_rand stdEngineAt(const OXRandom& random) { return std::minstd_rand(engineNumber(random)); }

// The standard's independent-bits adaptor over minstd_rand draws w bits exactly
// as the generator's integer procedures must; w is a template argument there.
template <class U, std::size_t... W>
constexpr auto makeBitsOracles(std::index_sequence<W...>) {
    // std::independent_bits_engine takes its width as a template argument, so one captureless
    // lambda per width is turned into a function pointer by unary +, letting a runtime w index the
    // array. Slot 0 returns 0 without drawing so that index equals width.
    return std::array<U (*)(std::minstd_rand&), sizeof...(W)>{+[](std::minstd_rand& e) -> U {
        if constexpr (W == 0) {
            return 0;
        } else {
            // The adaptor holds its own copy of e; copying base() back below advances the caller's
            // engine by exactly the steps drawn.
            std::independent_bits_engine<std::minstd_rand, W, U> bits(e);
            U value = bits();
            e = bits.base();
            return value;
        }
    }...};
}
template <class U>
U oracleBits(std::minstd_rand& e, unsigned w) {
    // Built once with digits + 1 entries, for example 33 for std::uint32_t, covering widths 0
    // through 32.
    static constexpr auto oracles =
        makeBitsOracles<U>(std::make_index_sequence<std::numeric_limits<U>::digits + 1>{});
    return oracles[w](e);
}
template <class U>
U oracleUniform(std::minstd_rand& e, U lo, U hi) {
    // r wraps to 0 when lo…hi covers the whole width, which is handled by drawing every bit.
    const U r = static_cast<U>(hi - lo + 1);
    if (r == 1) return lo;
    if (r == 0) return oracleBits<U>(e, std::numeric_limits<U>::digits);
    // w is the bit count of r − 1. For r = 6, r − 1 = 5 gives w = 3, and 3-bit values are drawn
    // until one is below 6, the same rejection uniformInteger performs.
    const unsigned w = std::numeric_limits<U>::digits - std::countl_zero(static_cast<U>(r - 1));
    U u;
    do u = oracleBits<U>(e, w);
    while (u >= r);
    return static_cast<U>(lo + u);
}

// Returns the reason of an ox Exception named NSInvalidArgumentException. If nothing is thrown it
// records a test failure and returns an empty string; other exception types propagate.
template <class F>
std::string parameterAssertionReason(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        return e.reason();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// Engine and seeding ----------------------------------------------------------

TEST(OXRandomEngine, StepsFromOneAndMatchesStandardMinstd) {
    OXRandom random(stateText("1"));
    // A default engine holds 1. The first step gives 48271 · 1 = 48271; the second gives 48271² =
    // 2330089441 − 2147483647 = 182605794.
    detail::MinstdEngine engine;
    EXPECT_EQ(engine.next(), 48271u);
    EXPECT_EQ(engine.next(), 182605794u);

    // Starts cover the low end, values beside 2147483647 / 48271 ≈ 44488, the middle and the
    // largest states, so every branch of the fold is exercised.
    for (std::uint32_t start : {1u, 2u, 44487u, 44488u, 1073741823u, 2147483645u, 2147483646u}) {
        detail::MinstdEngine ours{start};
        std::minstd_rand theirs(start);
        for (int i = 0; i < 20000; ++i) ASSERT_EQ(ours.next(), theirs()) << "start " << start << " step " << i;
    }
}

// Worked cases: 4294967301 mod (2^32 − 1) = 6, while 4294967293 stays at 4294967293 and then loses
// 2147483647 to give 2147483646. A seed of exactly 2147483647 reduces to 0, which becomes 1.
TEST(OXRandomState, SeedsReduceModuloBothModuli) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1"},
        {1, "1"},
        {2147483647, "1"},
        {4294967295, "1"},
        {4294967296, "1"},
        {2147483648, "1"},
        {4294967294, "1"},           // 2 × (2^31 − 1)
        {4294967293, "2147483646"},
        {4294967301, "6"},           // 2^32 + 5: reduced modulo 2^32 − 1, not truncated to 5
        {48271, "48271"},
        {2147483646, "2147483646"},
        {std::numeric_limits<std::uint64_t>::max(), "1"},  // a multiple of 2^32 − 1
    };
    for (auto [seed, text] : cases) EXPECT_EQ(OXRandomState(seed).engineState(), text) << "seed " << seed;
}

// A secure seed must come out as canonical decimal text, inside 1…2147483646.
TEST(OXRandomState, SecureSeedGivesAStateTheEngineCanUse) {
    for (int i = 0; i < 3; ++i) {
        const std::string text = OXRandomState().engineState();
        const unsigned long value = std::stoul(text);
        EXPECT_EQ(std::to_string(value), text);
        EXPECT_GE(value, 1u);
        EXPECT_LE(value, 2147483646u);
    }
    // A default-constructed generator must be able to draw without raising.
    OXRandom random;
    random.randomUInt64();
}

TEST(OXRandomState, AbsentTextIsAParameterAssertion) {
    const std::string reason = parameterAssertionReason([] { OXRandomState state(std::nullopt); });
    EXPECT_THAT(reason, StartsWith("Parameter assertion failure: state in -[OXRandomState initWithState:] on line "
                                   "OXRandom:"));
}

// Inherits every constructor so the asymmetric class rule of isEqual can be checked.
class OXRandomStateSubclass : public OXRandomState {
    OX_CLASS(OXRandomStateSubclass, OXRandomState)
public:
    using OXRandomState::OXRandomState;
};
OX_REGISTER_CLASS(OXRandomStateSubclass, c) {}

class OtherObject : public Object {
    OX_CLASS(OtherObject, Object)
};
OX_REGISTER_CLASS(OtherObject, c) {}

// Equality compares text, not the number it would parse to: "01" and "1" differ. Text that cannot
// be parsed still compares equal to the same text. The other object must be of the receiver's
// class or a subclass, so a.isEqual(sub) holds but sub.isEqual(a) does not.
TEST(OXRandomState, EqualityComparesTextWithinTheReceiversClass) {
    const OXRandomState a(42), b(42), c(43);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a.isEqual(c));
    EXPECT_FALSE(OXRandomState(std::optional<std::string>("01")).isEqual(OXRandomState(1)));
    const OXRandomState text(std::optional<std::string>("abc")), sameText(std::optional<std::string>("abc"));
    EXPECT_TRUE(text.isEqual(sameText));

    const OXRandomStateSubclass sub(42);
    EXPECT_TRUE(a.isEqual(sub));
    EXPECT_FALSE(sub.isEqual(a));
    EXPECT_FALSE(a.isEqual(OtherObject()));
    EXPECT_EQ(a.valueForKey("engineState"), Value("42"));
}

// Reading a state ---------------------------------------------------------------

TEST(OXRandomResetToState, ReadsLeadingDecimalAndReducesOutOfRangeNumbers) {
    // A null expectation marks texts that must leave the engine at its starting 1000.
    constexpr const char* kept = nullptr;  // the engine stays where it was
    const std::pair<const char*, const char*> cases[] = {
        {"48271", "48271"},
        {" 42xyz", "42"},
        {"\t\n 7", "7"},
        {"00042", "42"},
        {"2147483646", "2147483646"},
        {"abc", kept},
        {"", kept},
        {"   ", kept},
        {"-5", kept},
        {"4294967296", kept},  // beyond 32 bits
        {"99999999999999999999999", kept},
        {"0", "1"},
        {"2147483647", "1"},
        {"2147483648", "1"},
        {"4294967295", "1"},
        {"4294967293", "2147483646"},
    };
    for (auto [text, expected] : cases) {
        // Starting from 1000 each time lets an unchanged engine be told apart from any value the
        // text could produce.
        OXRandom random(stateText("1000"));
        random.resetToState(stateText(text));
        EXPECT_EQ(engineText(random), expected ? expected : "1000") << "text \"" << text << "\"";
        // Drawing after the reset must never bring the engine to 0, which the reduction of 0 and
        // 2147483647 to 1 rules out.
        random.randomUInt64();
        random.randomIntegerBetweenMin(0, 999999999);
        EXPECT_NE(engineText(random), "0");
    }
    // A fresh generator whose text cannot be read starts from the engine's own 1.
    EXPECT_EQ(engineText(OXRandom(stateText("abc"))), "1");
}

// A null state must raise before touching the engine, which stays at 5. Constructing with a null
// state raises too.
TEST(OXRandomResetToState, AbsentStateIsAParameterAssertion) {
    OXRandom random(5);
    const std::string reason = parameterAssertionReason([&] { random.resetToState(nullptr); });
    EXPECT_THAT(reason, StartsWith("Parameter assertion failure: state.engineState in -[OXRandom resetToState:]"));
    EXPECT_EQ(engineText(random), "5");
    EXPECT_THROW(OXRandom{OXRandomStateRef()}, Exception);
}

// Seven doubles take fourteen steps before the mark. Adopting the mark changes only the engine, so
// second keeps its own initial state of 99.
TEST(OXRandomLifecycle, CapturedStateReplaysInAnotherGenerator) {
    OXRandom first(1234);
    for (int i = 0; i < 7; ++i) first.randomDouble();
    const OXRandomStateRef mark = first.engineState();
    OXRandom second(99);
    second.resetToState(mark);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(first.randomUInt64(), second.randomUInt64());
        ASSERT_EQ(first.randomIntegerBetweenMin(-3, 1000), second.randomIntegerBetweenMin(-3, 1000));
    }
    EXPECT_EQ(second.initialState()->engineState(), "99");
}

// reset follows whatever setInitialState last stored. A null initial state makes reset raise.
TEST(OXRandomLifecycle, ResetReturnsToTheCurrentInitialState) {
    OXRandom random(10);
    const std::uint64_t fromTen = random.randomUInt64();
    random.randomUInt64();
    random.reset();
    EXPECT_EQ(random.randomUInt64(), fromTen);

    random.setInitialState(std::make_shared<const OXRandomState>(20));
    random.randomUInt64();
    random.reset();
    EXPECT_EQ(engineText(random), "20");
    EXPECT_EQ(random.randomUInt64(), OXRandom(20).randomUInt64());

    random.setInitialState(nullptr);
    EXPECT_THROW(random.reset(), Exception);
}

// Doubles -----------------------------------------------------------------------

TEST(OXRandomDouble, WorkedExampleFromStateOne) {
    // The second step is the high part. With x1 = 48271 and x2 = 182605794, the value is ((x2 − 1)
    // · 2147483646 + (x1 − 1)) divided by the double nearest 2147483646², about 0.0850. The engine
    // is left at the second step.
    OXRandom random(stateText("1"));
    const double expected = std::fma(182605794.0 - 1, 2147483646.0, 48271.0 - 1) / 4611686009837453312.0;
    EXPECT_EQ(random.randomDouble(), expected);
    EXPECT_NEAR(expected, 0.0850324487, 1e-10);
    EXPECT_EQ(engineText(random), "182605794");
}

TEST(OXRandomDouble, MatchesExactArithmeticWithOneRounding) {
    // From an exact rational model; the second value differs in its last bit
    // from a separately rounded multiply and add.
    OXRandom random(42);
    EXPECT_EQ(random.randomDouble(), 0x1.2489ac5c931e3p-1);
    EXPECT_EQ(random.randomDouble(), 0x1.ca6af539379dfp-2);
    EXPECT_EQ(random.randomDouble(), 0x1.ef16bf1a5a31cp-1);
    // Three doubles take six steps from the state seed 42 gives.
    EXPECT_EQ(engineText(random), "2076553157");
}

// Each value is checked against the fused formula on a copied twin engine, and against
// std::generate_canonical, which may round differently by up to 2^-53. Only generate_canonical
// advances engine, so the final comparison shows both take two steps per value.
TEST(OXRandomDouble, IsOneFusedRoundingAndAgreesWithStandardCanonical) {
    OXRandom random(2024);
    std::minstd_rand engine = stdEngineAt(random);
    for (int i = 0; i < 20000; ++i) {
        const double ours = random.randomDouble();
        std::minstd_rand twin = engine;
        const double x1 = twin(), x2 = twin();
        ASSERT_EQ(ours, std::fma(x2 - 1, 2147483646.0, x1 - 1) / 4611686009837453312.0) << i;
        const double theirs = std::generate_canonical<double, 53>(engine);
        ASSERT_LE(std::abs(ours - theirs), 0x1p-53) << i;
        ASSERT_GT(ours, 0.0);
        ASSERT_LT(ours, 1.0);
    }
    EXPECT_TRUE(stdEngineAt(random) == engine);
}

// The result is fma(max − min, u, min). Even equal bounds consume a full double's two steps, which
// is why twin draws once more before the engines are compared.
TEST(OXRandomDouble, BetweenMapsWithOneFusedStepAndConsumesTwoDraws) {
    OXRandom random(77), twin(77);
    EXPECT_EQ(random.randomDoubleBetweenMin(-2.5, 10.0), std::fma(12.5, twin.randomDouble(), -2.5));
    EXPECT_EQ(random.randomDoubleBetweenMin(3.25, 3.25), 3.25);
    twin.randomDouble();
    EXPECT_EQ(engineText(random), engineText(twin));
}

// Every comparison with NaN is false, so NaN bounds fail min <= max like reversed ones. The reason
// ends in ". " with no message, and the check runs before any draw.
TEST(OXRandomDouble, BoundsOutOfOrderOrNaNRaiseAndLeaveTheEngine) {
    const std::pair<double, double> cases[] = {{1.0, 0.0}, {kNaN, 1.0}, {0.0, kNaN}, {kNaN, kNaN}, {kInf, -kInf}};
    for (auto [min, max] : cases) {
        OXRandom random(3);
        const std::string reason =
            parameterAssertionReason([&, min = min, max = max] { random.randomDoubleBetweenMin(min, max); });
        EXPECT_THAT(reason, StartsWith("Parameter assertion failure: min <= max in "
                                       "-[OXRandom randomDoubleBetweenMin:max:] on line OXRandom:"));
        EXPECT_THAT(reason, ::testing::EndsWith(". ")) << reason;
        EXPECT_EQ(engineText(random), "3");
    }
}

// With −max and max the difference overflows to infinity, yet every result must stay finite and
// both signs must appear. The table fixes the results for infinite bounds; for example, −inf…inf
// gives −inf.
TEST(OXRandomDouble, HugeAndInfiniteBoundsStayWithinTheRange) {
    OXRandom random(5);
    bool sawNegative = false, sawPositive = false;
    for (int i = 0; i < 200; ++i) {
        const double v = random.randomDoubleBetweenMin(-kMax, kMax);
        ASSERT_TRUE(std::isfinite(v)) << v;
        sawNegative = sawNegative || v < 0;
        sawPositive = sawPositive || v > 0;
    }
    EXPECT_TRUE(sawNegative && sawPositive);

    const std::array<double, 3> infinite[] = {
        {0.0, kInf, kInf}, {-kInf, 0.0, -kInf}, {kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, {-kInf, kInf, -kInf}};
    for (auto [min, max, expected] : infinite) EXPECT_EQ(random.randomDoubleBetweenMin(min, max), expected);
}

// Integers ----------------------------------------------------------------------

TEST(OXRandomInteger, UInt64MatchesStandardIndependentBits) {
    // For 64 bits the plan is three pieces of 21, 21 and 22 bits. A 21-bit piece is rejected when
    // u ≥ 1023 · 2^21 = 2145386496, so a word takes three steps unless a piece is rejected, as the
    // twelve steps after four words show here.
    OXRandom random(42);
    EXPECT_EQ(random.randomUInt64(), 17833032532197581204u);
    EXPECT_EQ(random.randomUInt64(), 7707126492295442372u);
    EXPECT_EQ(random.randomUInt64(), 1480264102082392072u);
    EXPECT_EQ(random.randomUInt64(), 18142647924891844684u);
    EXPECT_EQ(engineText(random), "1151860813");  // twelve steps: three per word

    std::independent_bits_engine<std::minstd_rand, 64, std::uint64_t> oracle(stdEngineAt(random));
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(random.randomUInt64(), oracle()) << i;
    EXPECT_TRUE(stdEngineAt(random) == oracle.base());
}

// Every width in both working widths, including 60 bits in 64, the one width
// whose first plan is refined to an extra piece.
template <class U>
void expectIndependentBitsMatchForEveryWidth() {
    // Each width gets its own seed and 200 values, then the two engines must be at the same step.
    for (unsigned w = 1; w <= std::numeric_limits<U>::digits; ++w) {
        detail::MinstdEngine engine{1000u + w};
        std::minstd_rand oracle(1000u + w);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(detail::independentBits(engine, detail::bitsPlans<U>[w]), oracleBits<U>(oracle, w)) << "w " << w;
        ASSERT_TRUE(std::minstd_rand(engine.x) == oracle) << "w " << w;
    }
}

TEST(OXRandomInteger, IndependentBitsMatchStandardAdaptorForEveryWidth) {
    expectIndependentBitsMatchForEveryWidth<std::uint32_t>();
    expectIndependentBitsMatchForEveryWidth<std::uint64_t>();

    // A 64-bit span needing 60 bits goes through the refined plan.
    detail::MinstdEngine engine{77};
    std::minstd_rand oracle(77);
    // The span holds 2^59 + 12346 values, so r − 1 needs all 60 bits.
    const std::uint64_t lo = 5, hi = lo + (std::uint64_t{1} << 59) + 12345;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(detail::uniformInteger(engine, lo, hi), oracleUniform(oracle, lo, hi));
}

// The oracle works on unsigned 32-bit casts of the bounds, so negative ranges wrap as in
// uniformInteger. The pair {lo, hi} gives r = 0, the full-width path.
TEST(OXRandomInteger, BetweenMatchesTheUniformProcedureAcrossWidths) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    const std::pair<std::int32_t, std::int32_t> ranges[] = {
        {0, 1},          {-10, 10},        {1, 6},           {0, 255},        {0, 256},
        {-1000, 999},    {0, (1 << 30) - 1}, {0, 1 << 30},    {0, hi},         {-1, hi},
        {lo, -1},        {lo, lo + 2},      {lo, 0},         {lo, hi},        {hi - 1, hi},
        {-123456789, 987654321},
    };
    for (auto [min, max] : ranges) {
        // The seed differs per range so the ranges do not all share one sequence.
        OXRandom random(static_cast<std::uint64_t>(min) ^ 0x9e3779b9u);
        std::minstd_rand oracle = stdEngineAt(random);
        for (int i = 0; i < 500; ++i) {
            const auto expected = static_cast<std::int32_t>(
                oracleUniform<std::uint32_t>(oracle, static_cast<std::uint32_t>(min), static_cast<std::uint32_t>(max)));
            ASSERT_EQ(random.randomIntegerBetweenMin(min, max), expected) << min << ".." << max << " #" << i;
        }
        EXPECT_TRUE(stdEngineAt(random) == oracle) << min << ".." << max;  // the same number of steps
    }
}

// Fixed outputs guard the exact sequence of values and steps across builds.
TEST(OXRandomInteger, GoldenSequences) {
    OXRandom small(7);
    std::vector<int> values;
    for (int i = 0; i < 8; ++i) values.push_back(small.randomIntegerBetweenMin(-10, 10));
    EXPECT_EQ(values, (std::vector<int>{-2, 3, 3, 6, 6, 10, 1, 6}));
    EXPECT_EQ(engineText(small), "162366641");

    OXRandom full(7);  // the whole range: two 16-bit pieces per value
    EXPECT_EQ(full.randomIntegerBetweenMin(INT32_MIN, INT32_MAX), 669542189);
    EXPECT_EQ(full.randomIntegerBetweenMin(INT32_MIN, INT32_MAX), -621987216);
    EXPECT_EQ(full.randomIntegerBetweenMin(INT32_MIN, INT32_MAX), -828618763);
    EXPECT_EQ(engineText(full), "704006134");

    OXRandom below(7);
    std::vector<std::uint32_t> belowValues;
    for (int i = 0; i < 6; ++i) belowValues.push_back(below.randomUnsignedIntegerBelow(1000));
    EXPECT_EQ(belowValues, (std::vector<std::uint32_t>{813, 749, 624, 668, 57, 624}));
}

// The chosen values of max sit on and beside powers of two, where the bit width w changes;
// 4294967295 needs all 32 bits.
TEST(OXRandomInteger, BelowMatchesTheUniformProcedure) {
    for (std::uint32_t max : {2u, 3u, 6u, 1000u, 1u << 30, (1u << 30) + 1, 1u << 31, 4294967295u}) {
        OXRandom random(max);
        std::minstd_rand oracle = stdEngineAt(random);
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(random.randomUnsignedIntegerBelow(max), oracleUniform<std::uint32_t>(oracle, 0, max - 1)) << max;
    }
}

// A range of one value returns at once without a step, so the engine stays at 31337.
TEST(OXRandomInteger, SingleValueRangesDoNotDraw) {
    OXRandom random(31337);
    EXPECT_EQ(random.randomIntegerBetweenMin(5, 5), 5);
    EXPECT_EQ(random.randomIntegerBetweenMin(INT32_MIN, INT32_MIN), INT32_MIN);
    EXPECT_EQ(random.randomUnsignedIntegerBelow(1), 0u);
    EXPECT_EQ(engineText(random), "31337");
}

// Bad bounds raise before any draw, so the engine is still 8 after all three.
TEST(OXRandomInteger, BadBoundsRaiseAndLeaveTheEngine) {
    OXRandom random(8);
    EXPECT_THAT(parameterAssertionReason([&] { random.randomIntegerBetweenMin(1, 0); }),
                StartsWith("Parameter assertion failure: min <= max in -[OXRandom randomIntegerBetweenMin:max:]"));
    EXPECT_THAT(parameterAssertionReason([&] { random.randomIntegerBetweenMin(INT32_MAX, INT32_MIN); }),
                HasSubstr("min <= max"));
    EXPECT_THAT(parameterAssertionReason([&] { random.randomUnsignedIntegerBelow(0); }),
                StartsWith("Parameter assertion failure: max > 0 in -[OXRandom randomUnsignedIntegerBelow:]"));
    EXPECT_EQ(engineText(random), "8");
}

// Weighted choice ---------------------------------------------------------------

TEST(OXRandomWeights, InvalidListsRaiseThePositiveCheckFirst) {
    // The positive check runs first, so {−1, 0} reports positive rather than negative. NaN is not
    // greater than 0, so {NaN} fails that check, while {NaN, 1} passes it and fails the negative
    // check.
    constexpr const char* positive = "At least one weight value must be positive";
    constexpr const char* negative = "Weight values cannot be negative";
    const std::pair<std::vector<double>, const char*> cases[] = {
        {{}, positive},       {{0, 0}, positive},   {{-1, 0}, positive}, {{kNaN}, positive},
        {{1, -1}, negative},  {{kNaN, 1}, negative}, {{2, 0, -0.5}, negative},
    };
    for (const auto& [weights, message] : cases) {
        OXRandom random(12);
        const std::string reason =
            parameterAssertionReason([&, &weights = weights] { random.randomUnsignedIntegerWithWeights(weights); });
        EXPECT_THAT(reason, StartsWith("Parameter assertion failure: "));
        EXPECT_THAT(reason, HasSubstr(" in -[OXRandom randomUnsignedIntegerWithWeights:] on line OXRandom:"));
        EXPECT_THAT(reason, ::testing::EndsWith(std::string(". ") + message));
        EXPECT_EQ(engineText(random), "12");
    }
}

TEST(OXRandomWeights, GoldenSequenceAndDrawCount) {
    OXRandom random(99);
    std::vector<std::uint32_t> picks;
    const std::vector<double> weights{1.0, 2.0, 3.0, 4.0};
    for (int i = 0; i < 12; ++i) picks.push_back(random.randomUnsignedIntegerWithWeights(weights));
    EXPECT_EQ(picks, (std::vector<std::uint32_t>{2, 1, 3, 2, 3, 2, 1, 3, 2, 3, 1, 3}));
    EXPECT_EQ(engineText(random), "1389151205");

    // One weight still consumes a double's two steps, leaving the engine at 182605794.
    OXRandom single(1);
    EXPECT_EQ(single.randomUnsignedIntegerWithWeights(std::vector{5.0}), 0u);
    EXPECT_EQ(engineText(single), "182605794");
}

TEST(OXRandomWeights, ZeroWeightsAreNeverChosen) {
    OXRandom random(4);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(random.randomUnsignedIntegerWithWeights(std::vector{0.0, 1.0}), 1u);
        const std::uint32_t pick = random.randomUnsignedIntegerWithWeights(std::vector{1.0, 0.0, 1.0});
        ASSERT_NE(pick, 1u);
        seen.insert(pick);
    }
    EXPECT_EQ(seen, (std::set<std::uint32_t>{0, 2}));
}

// An index is passed when the draw reaches its running threshold, so only a draw strictly below
// the threshold selects that index.
TEST(OXRandomWeights, ADrawEqualToAThresholdPassesIt) {
    // From state 1 the draw is u; weights {u, 1 − u} put the first threshold exactly at u.
    const double u = OXRandom(stateText("1")).randomDouble();
    const std::vector<double> weights{u, 1.0 - u};
    // The weights must sum to exactly 1.0 so the first threshold equals u with no rescaling error.
    ASSERT_EQ(weights[0] + weights[1], 1.0);
    EXPECT_EQ(OXRandom(stateText("1")).randomUnsignedIntegerWithWeights(weights), 1u);
    const std::vector<double> above{std::nextafter(u, 1.0), 1.0 - std::nextafter(u, 1.0)};
    ASSERT_EQ(above[0] + above[1], 1.0);
    EXPECT_EQ(OXRandom(stateText("1")).randomUnsignedIntegerWithWeights(above), 0u);
}

// Two weights of max sum to infinity, yet both must still be chosen. Where infinite weights are
// present only they are chosen, so {inf, 1} always gives 0.
TEST(OXRandomWeights, OverflowingAndInfiniteWeightsKeepTheirMeaning) {
    OXRandom random(6);
    std::set<std::uint32_t> huge, infinite;
    for (int i = 0; i < 500; ++i) {
        huge.insert(random.randomUnsignedIntegerWithWeights(std::vector{kMax, kMax}));
        infinite.insert(random.randomUnsignedIntegerWithWeights(std::vector{1.0, kInf, kInf, 1.0}));
        ASSERT_EQ(random.randomUnsignedIntegerWithWeights(std::vector{kInf, 1.0}), 0u);
    }
    EXPECT_EQ(huge, (std::set<std::uint32_t>{0, 1}));
    EXPECT_EQ(infinite, (std::set<std::uint32_t>{1, 2}));
}

// For valid lists random must return the same index as randomUnsignedIntegerWithWeights, in the
// same number of steps.
TEST(OXRandomWeights, UsingPlainDoublesChoosesTheSame) {
    OXRandom random(21), twin(21);
    const std::vector<double> weights{0.5, 0.0, 3.0, 1.5};
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(random.random(weights), static_cast<std::ptrdiff_t>(twin.randomUnsignedIntegerWithWeights(weights)));
}

// Here the non-negative check runs first, so {−1, 0} stops with the non-negative message, unlike
// the raising variant. The dot is escaped because EXPECT_DEATH reads the message as a regular
// expression.
TEST(OXRandomWeightsDeathTest, UsingPlainDoublesStopsOnBadListsNonNegativeFirst) {
    const std::pair<std::vector<double>, const char*> cases[] = {
        {{}, "At least one weight must be positive\\."},
        {{0, 0}, "At least one weight must be positive\\."},
        {{-1, 0}, "Weights must be non-negative\\."},
        {{kNaN, 1}, "Weights must be non-negative\\."},
    };
    for (const auto& [weights, message] : cases) {
        EXPECT_DEATH(OXRandom(1).random(weights), message);
    }
}

// Bit-source role ---------------------------------------------------------------

static_assert(std::uniform_random_bit_generator<OXRandom>);

// operator() yields randomUInt64 words, so std::shuffle and uniform_int_distribution must behave
// exactly as with a 64-bit std::independent_bits_engine started at the same engine point. next()
// yields the same words as operator().
TEST(OXRandomBitSource, PlugsIntoStandardAlgorithmsAsItsWords) {
    using Words = std::independent_bits_engine<std::minstd_rand, 64, std::uint64_t>;
    std::vector<int> ours(100), theirs(100);
    std::iota(ours.begin(), ours.end(), 0);
    std::iota(theirs.begin(), theirs.end(), 0);
    OXRandom random(55);
    Words words(stdEngineAt(random));
    std::shuffle(ours.begin(), ours.end(), random);
    std::shuffle(theirs.begin(), theirs.end(), words);
    EXPECT_EQ(ours, theirs);
    EXPECT_FALSE(std::is_sorted(ours.begin(), ours.end()));

    std::uniform_int_distribution<long> dice(1, 6);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(dice(random), dice(words));
    EXPECT_EQ(random.next(), words());
}

}  // namespace
}  // namespace ox
