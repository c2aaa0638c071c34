/*
 * Tests rectangle bounds and affine-transform order, inversion and matrix layout against values
 * worked out by hand. expectNear allows 1e-12 for rounding in sine, cosine and division.
 */
#include "platform/ui/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ox {
namespace {

void expectNear(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
}

TEST(RectTest, BoundsOfNegativeSizesAreStandardised) {
    // Origin (10, 20) with size (-4, -6) spans x 6 to 10 and y 14 to 20.
    Rect r{{10, 20}, {-4, -6}};
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.minY(), 14);
    EXPECT_EQ(r.maxY(), 20);
    Rect plain{{1, 2}, {3, 4}};
    EXPECT_EQ(plain.minX(), 1);
    EXPECT_EQ(plain.maxX(), 4);
    EXPECT_EQ(plain.minY(), 2);
    EXPECT_EQ(plain.maxY(), 6);
}

TEST(AffineTransformTest, ConcatenationAppliesTheReceiverFirst) {
    auto scale = AffineTransform::scale(2, 3);
    auto move = AffineTransform::translation(10, 0);
    expectNear(scale.concatenating(move).apply({1, 1}), {12, 3});
    // Moving first and then scaling takes (1, 1) to (11, 1) and then to (22, 3).
    expectNear(move.concatenating(scale).apply({1, 1}), {22, 3});
}

TEST(AffineTransformTest, BuildersPutTheirStepBeforeTheReceiver) {
    auto base = AffineTransform::translation(5, 5);
    // The scale acts first: (1, 1) becomes (2, 3) and then (7, 8) after the move.
    expectNear(base.scaledBy(2, 3).apply({1, 1}), {7, 8});
    expectNear(base.translatedBy(1, 2).apply({0, 0}), {6, 7});
    // A quarter turn counter-clockwise in y-up terms, then the move.
    expectNear(base.rotatedBy(std::numbers::pi / 2).apply({1, 0}), {5, 6});
}

TEST(AffineTransformTest, RotationPutsSineInB) {
    auto r = AffineTransform::rotation(0.3);
    EXPECT_DOUBLE_EQ(r.a, std::cos(0.3));
    EXPECT_DOUBLE_EQ(r.b, std::sin(0.3));
    EXPECT_DOUBLE_EQ(r.c, -std::sin(0.3));
    EXPECT_DOUBLE_EQ(r.d, std::cos(0.3));
}

TEST(AffineTransformTest, InverseUndoesAndSingularStaysPut) {
    // Its determinant is 2·3 − 1·(−1) = 7, so an exact inverse exists.
    AffineTransform t{2, 1, -1, 3, 4, -5};
    ASSERT_TRUE(t.invertible());
    expectNear(t.inverted().apply(t.apply({7, -2})), {7, -2});
    expectNear(t.concatenating(t.inverted()).apply({3, -1}), {3, -1});

    // A zero x-scale gives a determinant of 0.
    AffineTransform singular = AffineTransform::scale(0, 1);
    EXPECT_FALSE(singular.invertible());
    EXPECT_EQ(singular.inverted(), singular);
    EXPECT_FALSE((AffineTransform{NAN, 0, 0, 1, 0, 0}.invertible()));
}

TEST(AffineTransformTest, MatrixHasTheEntriesInColumns) {
    // 1.5 and 6.25 are exact in single precision, so the columns can be compared with EXPECT_EQ.
    AffineTransform t{1.5, 2, 3, 4, 5, 6.25};
    Float3x3 m = t.matrix();
    EXPECT_EQ(m.columns[0], (Float3{1.5f, 2, 0}));
    EXPECT_EQ(m.columns[1], (Float3{3, 4, 0}));
    EXPECT_EQ(m.columns[2], (Float3{5, 6.25f, 1}));
    EXPECT_TRUE(AffineTransform::identity().isIdentity());
    EXPECT_FALSE(t.isIdentity());
}

}  // namespace
}  // namespace ox
