/*
 * Checks MediaTime's description text and seconds through a table of cases. The table covers
 * make's validity rule, the rounded and epoch decorations, each special flag, and three invalid
 * forms: no Valid flag, a zero timescale and a negative timescale.
 */
#include "platform/ui/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ox {
namespace {

TEST(MediaTimeTest, DescriptionText) {
    using M = MediaTime;
    struct Case {
        MediaTime time;
        const char* text;
    } cases[] = {
        {M::make(1, 2), "{1/2 = 0.500}"},
        {M::make(-3, 600), "{-3/600 = -0.005}"},
        {M::make(0, 1), "{0/1 = 0.000}"},
        {{2, 3, M::Valid | M::HasBeenRounded, 0}, "{~2/3 = 0.667}"},
        {{5, 1, M::Valid, 7}, "{5/1 = 5.000, epoch 7}"},
        {{0, 0, M::Valid | M::PositiveInfinity, 0}, "{+INFINITY}"},
        {{0, 0, M::Valid | M::NegativeInfinity, 0}, "{-INFINITY}"},
        {{0, 0, M::Valid | M::Indefinite, 0}, "{INDEFINITE}"},
        {{1, 2, 0, 0}, "{INVALID}"},
        {{1, 0, M::Valid, 0}, "{INVALID}"},
        {{1, -5, M::Valid, 0}, "{INVALID}"},
        {M::make(1, 0), "{INVALID}"},
    };
    // The streamed text names the failing case in the report, since several cases expect the same
    // "{INVALID}".
    for (const auto& c : cases) EXPECT_EQ(c.time.description(), c.text) << c.text;
}

TEST(MediaTimeTest, Seconds) {
    EXPECT_EQ(MediaTime::make(3, 2).seconds(), 1.5);
    // A default MediaTime has no flags, so it is invalid and its seconds are NaN.
    EXPECT_TRUE(std::isnan(MediaTime{}.seconds()));
    EXPECT_TRUE(std::isnan((MediaTime{0, 0, MediaTime::Valid | MediaTime::Indefinite, 0}.seconds())));
    EXPECT_EQ((MediaTime{0, 0, MediaTime::Valid | MediaTime::NegativeInfinity, 0}.seconds()), -INFINITY);
}

}  // namespace
}  // namespace ox
