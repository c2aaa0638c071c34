/*
 * Checks each helper by mapping sample points against hand-worked results, runs a table of
 * matrices through the orientation reader, bounds and degenerate inputs included, and checks the
 * NaN failure, the hash and the single-precision columns.
 */
#include "kit/ui/AffineTransform+OX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <unordered_set>

namespace ox {
namespace {

using std::numbers::pi;

// The 1e-12 tolerance absorbs the rounding of sine and cosine in rotations while still catching a
// misplaced step.
void expectNear(Point actual, Point expected, const char* what = "") {
    EXPECT_NEAR(actual.x, expected.x, 1e-12) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-12) << what;
}

TEST(AffineTransformOXTest, StepsActBeforeTheReceiver) {
    AffineTransform receiver = AffineTransform::translation(100, 0);
    expectNear(ox_transformWithScale(3).apply({1, 2}), {3, 6});
    // Scaling acts before the receiver's translation: (1, 2) becomes (2, 4), then (102, 4).
    expectNear(ox_scaledBy(receiver, 2).apply({1, 2}), {102, 4});
    expectNear(ox_scaledBy(receiver, Size{2, 5}).apply({1, 2}), {102, 10});
    // Translation first, then scaling: (0, 0) becomes (1, 1), then (2, 2).
    expectNear(ox_translatedBy(ox_transformWithScale(2), {1, 1}).apply({0, 0}), {2, 2});
    // `first` runs, then the receiver.
    expectNear(ox_applying(ox_transformWithScale(2), AffineTransform::translation(1, 0)).apply({0, 0}), {2, 0});
}

TEST(AffineTransformOXTest, RotationAboutAPoint) {
    AffineTransform r = ox_rotatedBy(AffineTransform::identity(), pi / 2, {10, 10});
    expectNear(r.apply({10, 10}), {10, 10}, "the pivot stays");
    expectNear(r.apply({11, 10}), {10, 11}, "a quarter turn about the pivot");
    // (10, 12) is (0, 2) from the pivot; a quarter turn makes that (−2, 0), which is (8, 10).
    expectNear(r.apply({10, 12}), {8, 10});
    // The receiver maps the rotated point afterwards.
    AffineTransform moved = ox_rotatedBy(AffineTransform::translation(0, 5), pi, {1, 0});
    // A half turn about (1, 0) takes (2, 0) to (0, 0), and the receiver's translation then gives
    // (0, 5).
    expectNear(moved.apply({2, 0}), {0, 5});
}

TEST(AffineTransformOXTest, ImageOrtho) {
    AffineTransform t = ox_imageOrtho2d({200, 100});
    expectNear(t.apply({0, 0}), {-1, 1});
    expectNear(t.apply({200, 100}), {1, -1});
    expectNear(t.apply({100, 50}), {0, 0});
    // For 200 × 100, x = 50 gives 2·50/200 − 1 = −0.5 and y = 0 gives 1.
    expectNear(t.apply({50, 0}), {-0.5, 1});
}

TEST(AffineTransformOXTest, OrientationOfATransform) {
    // Matrices written as {a, b, …} put atan2(b, a) on a bound, which sine and cosine could miss
    // by rounding; atan2(0, ∞) = 0 makes the infinite scale read as no rotation.
    struct Case {
        AffineTransform t;
        OXOrientationChange want;
        const char* what;
    } cases[] = {
        {AffineTransform::rotation(pi / 2), OXOrientationChange::cw90, "pi/2"},
        {AffineTransform::rotation(-pi / 2), OXOrientationChange::cw270, "-pi/2"},
        {AffineTransform::rotation(pi), OXOrientationChange::cw180, "pi"},
        {AffineTransform::rotation(-pi), OXOrientationChange::cw180, "-pi"},
        {AffineTransform::scale(3, 0.5), OXOrientationChange::noRotation, "scale"},
        {AffineTransform::identity(), OXOrientationChange::noRotation, "identity"},
        {AffineTransform{0, 0, 0, 0, 0, 0}, OXOrientationChange::noRotation, "zero: atan2(0, 0) = 0"},
        // Bounds belong to the range above them.
        {AffineTransform{1, 1, 0, 1, 0, 0}, OXOrientationChange::cw90, "exactly pi/4"},
        {AffineTransform{1, -1, 0, 1, 0, 0}, OXOrientationChange::noRotation, "exactly -pi/4"},
        {AffineTransform{-1, 1, 0, 1, 0, 0}, OXOrientationChange::cw180, "exactly 3pi/4"},
        {AffineTransform{-1, -1, 0, 1, 0, 0}, OXOrientationChange::cw270, "exactly -3pi/4"},
        {AffineTransform::rotation(0.7), OXOrientationChange::noRotation, "0.7"},
        {AffineTransform::rotation(2.4), OXOrientationChange::cw180, "2.4"},
        {ox_rotatedBy(ox_transformWithScale(2), pi / 2, {5, 5}), OXOrientationChange::cw90, "scaled and rotated"},
        {AffineTransform{INFINITY, 0, 0, 1, 0, 0}, OXOrientationChange::noRotation, "infinite scale"},
    };
    for (const auto& c : cases) EXPECT_EQ(ox_extractedOrientationChange(c.t), c.want) << c.what;

    // Two equal values collapse to one entry, exercising the std::hash specialization; the next
    // check pins the enumerators' integers.
    std::unordered_set<OXOrientationChange> set{OXOrientationChange::cw90, OXOrientationChange::cw90};
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(static_cast<int>(OXOrientationChange::cw270), 3);
}

// The call runs in a child process; the test passes when it dies with stderr matching the message,
// and the DeathTest suite name makes gtest run it first.
TEST(AffineTransformOXDeathTest, UndefinedAngleStopsTheProgram) {
    EXPECT_DEATH(ox_extractedOrientationChange(AffineTransform{NAN, 0, 0, 1, 0, 0}),
                 "Unsupported orientation change with angle nan");
}

TEST(AffineTransformOXTest, MatrixForm) {
    // Small integers are exact in single precision, so the columns compare with plain equality.
    Float3x3 m = ox_simd(AffineTransform{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m.columns[0], (Float3{1, 2, 0}));
    EXPECT_EQ(m.columns[1], (Float3{3, 4, 0}));
    EXPECT_EQ(m.columns[2], (Float3{5, 6, 1}));
}

}  // namespace
}  // namespace ox
