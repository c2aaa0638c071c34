/*
 * Tests the random command by calling oxkit::runRandom in process; unlike the plist helper, the
 * arguments start at the options, with no subcommand word. A run takes --seed or --state, then a
 * list of operations, and prints one line per operation, each drawn in order from one generator.
 * Results are checked against an ox::OXRandom seeded the same way and drawn in the same order.
 * Precondition and usage failures exit with 2, print nothing on standard output and show the usage
 * text on standard error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "kit/random/OXRandom.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Result {
    int status;
    std::string out, err;
};

Result runRandom(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = oxkit::runRandom(args, out, err);
    return {status, out.str(), err.str()};
}

// %a prints the double in exact hexadecimal form, so comparisons are bit for bit and unaffected by
// decimal rounding.
std::string hexFloat(double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", d);
    return buffer;
}

TEST(OxkitRandom, PrintsOneLinePerOperationInOrder) {
    // 0x1p3 is hexadecimal for 8, so between:-1:0x1p3 is drawn as a double between -1 and 8.
    const Result r = runRandom({"--seed", "42", "uint64", "double", "int:-10:10", "below:1000", "between:-1:0x1p3",
                                "weights:1,2.5,0,4", "state"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Every operation consumes from the same stream, so the twin must make the same calls in the
    // same order.
    ox::OXRandom twin(42);
    std::string expected;
    expected += std::to_string(twin.randomUInt64()) + "\n";
    expected += hexFloat(twin.randomDouble()) + "\n";
    expected += std::to_string(twin.randomIntegerBetweenMin(-10, 10)) + "\n";
    expected += std::to_string(twin.randomUnsignedIntegerBelow(1000)) + "\n";
    expected += hexFloat(twin.randomDoubleBetweenMin(-1, 8)) + "\n";
    expected += std::to_string(twin.randomUnsignedIntegerWithWeights(std::vector{1.0, 2.5, 0.0, 4.0})) + "\n";
    // state prints the generator's state as text after all the earlier draws.
    expected += twin.engineState()->engineState() + "\n";
    EXPECT_EQ(r.out, expected);
    // Pinned literally so that a change in the generator itself, which the twin would share, still
    // fails the test.
    EXPECT_THAT(r.out, StartsWith("17833032532197581204\n"));
}

TEST(OxkitRandom, StateReplaysAndIsReadLikeTheGenerator) {
    // State 1 gives a fixed double and then a fixed state.
    EXPECT_EQ(runRandom({"--state", "1", "double", "state"}).out, "0x1.5c4afc25715b1p-4\n182605794\n");
    // The state text is read leniently: leading space and trailing text are ignored, and 0 or a
    // non-number ends up as state 1.
    EXPECT_EQ(runRandom({"--state", " 1 and more", "state"}).out, "1\n");
    EXPECT_EQ(runRandom({"--state", "0", "state"}).out, "1\n");
    EXPECT_EQ(runRandom({"--state", "abc", "state"}).out, "1\n");

    const Result first = runRandom({"--seed", "9", "uint64", "uint64", "state"});
    // rfind starting two characters before the end skips the final newline and finds the one
    // before the last line; with out "A\nB\nS\n", mark is "S\n".
    const std::string mark = first.out.substr(first.out.rfind('\n', first.out.size() - 2) + 1);
    // Starting from the state left after two draws must reproduce what the third draw and the ones
    // after it give in a straight run.
    const Result second = runRandom({"--state", mark.substr(0, mark.size() - 1), "uint64", "int:0:100"});
    const Result straight = runRandom({"--seed", "9", "uint64", "uint64", "uint64", "int:0:100"});
    EXPECT_THAT(straight.out, ::testing::EndsWith(second.out));
}

// A violated precondition is a usage error naming the operation, found before
// any operation runs.
TEST(OxkitRandom, ViolatedPreconditionIsAUsageErrorNamingTheOperation) {
    // Each reason names the operation as typed, followed by the rule it broke.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--seed", "1", "state", "int:5:1"}, "int:5:1: MIN must not exceed MAX"},
        {{"--seed", "1", "state", "below:0"}, "below:0: MAX must be above 0"},
        {{"--seed", "1", "state", "between:nan:1"}, "between:nan:1: MIN must not exceed MAX"},
        {{"--seed", "1", "state", "between:2:1"}, "between:2:1: MIN must not exceed MAX"},
        {{"--seed", "1", "state", "weights:0,0"}, "weights:0,0: at least one weight must be positive"},
        {{"--seed", "1", "state", "weights:"}, "weights:: at least one weight must be positive"},
        {{"--seed", "1", "state", "weights:1,-1"}, "weights:1,-1: weights cannot be negative"},
        {{"--seed", "1", "state", "weights:1,nan"}, "weights:1,nan: weights cannot be negative"},
    };
    // state comes first, yet output stays empty, so all operations are checked before any runs;
    // NaN bounds fail the MIN and MAX check, an empty weight list fails the positive check, and a
    // NaN weight is reported as negative.
    for (const auto& c : cases) {
        const Result r = runRandom(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_THAT(r.err, StartsWith(std::string("oxkit random: ") + c.reason)) << r.err;
        // The usage text follows the reason.
        EXPECT_THAT(r.err, HasSubstr("usage: oxkit random")) << c.args.back();
    }
    // The edges that hold are fine.
    EXPECT_EQ(runRandom({"--seed", "1", "int:3:3", "below:1", "between:1:1", "weights:0,1"}).status, 0);
}

// --help succeeds, printing the usage to standard output.
TEST(OxkitRandom, HelpPrintsUsageAndSucceeds) {
    const Result r = runRandom({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith("usage: oxkit random"));
}

TEST(OxkitRandom, BadUsagePrintsUsageAndNothingElse) {
    // Each case fails to parse: no operation, a missing or non-numeric seed, a seed of 2^64 (one
    // past the largest uint64), both --seed and --state, an unknown option or operation, a wrong
    // field count, and bounds of 2147483648 for int and 4294967296 for below, each one past a
    // 32-bit limit.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--seed", "1"},
        {"--seed", "uint64"},
        {"--seed", "x", "uint64"},
        {"--seed", "-1", "uint64"},
        {"--seed", "18446744073709551616", "uint64"},
        {"--state"},
        {"--seed", "1", "--state", "2", "uint64"},
        {"--rounds", "1", "uint64"},
        {"--seed", "1", "uint64", "dice"},
        {"--seed", "1", "int:1"},
        {"--seed", "1", "int:1:2:3"},
        {"--seed", "1", "int:1:2147483648"},
        {"--seed", "1", "below:-1"},
        {"--seed", "1", "below:4294967296"},
        {"--seed", "1", "between:0:x"},
        {"--seed", "1", "weights:1,,2"},
        {"--seed", "1", "weights:1,a"},
    };
    for (const auto& args : cases) {
        const Result r = runRandom(args);
        const std::string shown = ::testing::PrintToString(args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // Unlike a broken precondition, these cases start standard error with the usage text, with
        // no reason before it.
        EXPECT_THAT(r.err, StartsWith("usage: oxkit random")) << shown;
    }
}

}  // namespace
