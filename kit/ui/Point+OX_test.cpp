/*
 * Checks the point operators and hashing, the distance, offset and clamping helpers, and, in the
 * same binary, the image scaled-size and media-time description helpers. Each test builds its own
 * values, and the death test matches the clamp's fatal-error text.
 */
#include "kit/ui/Point+OX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "kit/ui/Image+OX.h"
#include "kit/ui/MediaTime+OX.h"

namespace ox {
namespace {

TEST(PointOXTest, Operators) {
    Point a{1, 2}, b{3, 8};
    EXPECT_EQ(-a, (Point{-1, -2}));
    EXPECT_EQ(a + b, (Point{4, 10}));
    EXPECT_EQ(a - b, (Point{-2, -6}));
    EXPECT_EQ(a * 3.0, (Point{3, 6}));
    EXPECT_EQ(3.0 * a, (Point{3, 6}));
    EXPECT_EQ(b / 2.0, (Point{1.5, 4}));
    EXPECT_EQ(a * b, (Point{3, 16}));
    EXPECT_EQ(b / a, (Point{3, 4}));
    Point c = a;
    c += b;
    EXPECT_EQ(c, (Point{4, 10}));
    c -= a;
    EXPECT_EQ(c, b);

    // Five initializers leave three elements: the two {1, 2} collapse, and {0, 0} and {−0, 0}
    // compare equal and must also hash alike.
    std::unordered_set<Point> set{{1, 2}, {1, 2}, {2, 1}, {0.0, 0.0}, {-0.0, 0.0}};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE(std::hash<Point>()({1, 2}), std::hash<Point>()({2, 1}));
}

TEST(PointOXTest, Distances) {
    EXPECT_EQ(ox_length({3, 4}), 5);
    EXPECT_EQ(ox_distance({1, 1}, {4, 5}), 5);
    EXPECT_EQ(ox_squaredDistance({1, 1}, {4, 5}), 25);
    EXPECT_TRUE(ox_closeTo({0, 0}, {3, 4}, 5));
    EXPECT_TRUE(ox_closeTo({0, 0}, {3, 4}, -5));
    EXPECT_FALSE(ox_closeTo({0, 0}, {3, 4}, 4.999));
}

TEST(PointOXTest, OffsetTowardsATarget) {
    EXPECT_EQ(ox_offset({0, 0}, {3, 4}, 10), (Point{6, 8}));
    EXPECT_EQ(ox_offset({0, 0}, {0, 0}, 10), (Point{0, 0}));
    // A negative distance moves away from the target: from (1, 1) towards (1, 3) the unit vector
    // is (0, 1), and times −2 it gives (1, −1).
    EXPECT_EQ(ox_offset({1, 1}, {1, 3}, -2), (Point{1, -1}));
}

TEST(PointOXTest, ClampedToARectangle) {
    Rect r{{0, 0}, {10, 10}};
    struct Case {
        Point p, want;
    } cases[] = {
        {{-5, 50}, {0, 10}}, {{5, 5}, {5, 5}}, {{11, -1}, {10, 0}}, {{INFINITY, -INFINITY}, {10, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(ox_clamped(c.p, r), c.want) << c.p.x << "," << c.p.y;
    // A rectangle with origin (10, 10) and size (−10, −10) must clamp to the same 0…10 range as
    // (0, 0)–(10, 10), so the bounds cannot depend on which corner comes first.
    EXPECT_EQ(ox_clamped({-5, 50}, Rect{{10, 10}, {-10, -10}}), (Point{0, 10}));
    EXPECT_EQ(ox_simd(Point{1.5, -2}), (std::array<double, 2>{1.5, -2}));
}

TEST(PointOXDeathTest, UndefinedBoundStopsTheProgram) {
    EXPECT_DEATH(ox_clamped({1, 1}, Rect{{0, NAN}, {10, 10}}), "undefined bound");
}

TEST(ImageOXTest, ScaledSizeRoundsHalfAwayFromZero) {
    auto image = Image::withPixels(5, 3, 2, Bytes(5 * 3 * 4));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{2.5, 1.5}));
    EXPECT_EQ(ox_scaledSize(*image), (Size{5, 3}));
    // At scale 3 the point size of a 1×2 image is not exact in binary, so the expected (1, 2)
    // relies on rounding back to whole pixels.
    auto third = Image::withPixels(1, 2, 3, Bytes(2 * 4));
    ASSERT_TRUE(third);
    EXPECT_EQ(ox_scaledSize(*third), (Size{1, 2}));
}

TEST(MediaTimeOXTest, DescriptionIsThePlatformText) {
    EXPECT_EQ(ox_description(MediaTime::make(1, 2)), "{1/2 = 0.500}");
    EXPECT_EQ(ox_description(MediaTime{}), "{INVALID}");
}

}  // namespace
}  // namespace ox
