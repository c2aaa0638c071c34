#pragma once
// Plane geometry of the user-interface model: points, sizes, rectangles and 2-D
// affine transforms, all in 64-bit floating point.
//
// A transform maps (x, y) to (a·x + c·y + tx, b·x + d·y + ty). Points are row
// vectors multiplied on the left, so `A.concatenating(B)` applies A first and
// then B; `translatedBy`, `scaledBy` and `rotatedBy` put their step *before* the
// receiver (the step acts on a point first), as the phone's toolkit does.
//
//   auto t = ox::AffineTransform::scale(2, 2).translatedBy(1, 0);  // (x+1)·2
//   ox::Point p = t.apply({1, 1});                                // (4, 2)
//
// Threading: plain values, any thread.

#include <array>

namespace ox {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle may have a negative width or height; its bounds are read as if it
// were standardised (minX ≤ maxX, minY ≤ maxY).
struct Rect {
    Point origin;
    Size size;
    double minX() const;
    double maxX() const;
    double minY() const;
    double maxY() const;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Columns of a 3×3 single-precision matrix.
using Float3 = std::array<float, 3>;
struct Float3x3 {
    std::array<Float3, 3> columns{};
    friend bool operator==(const Float3x3&, const Float3x3&) = default;
};

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise in a y-up system: (1, 0) goes to (cos θ, sin θ).
    static AffineTransform rotation(double radians);

    bool isIdentity() const { return *this == AffineTransform{}; }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

    // This transform first, then `next`.
    AffineTransform concatenating(const AffineTransform& next) const;
    // The step first, then this transform.
    AffineTransform translatedBy(double x, double y) const { return translation(x, y).concatenating(*this); }
    AffineTransform scaledBy(double sx, double sy) const { return scale(sx, sy).concatenating(*this); }
    AffineTransform rotatedBy(double radians) const { return rotation(radians).concatenating(*this); }
    // False when the determinant is 0 or not finite.
    bool invertible() const;
    AffineTransform inverted() const;  // the receiver itself when not invertible

    // The columns (a, b, 0), (c, d, 0), (tx, ty, 1), rounded to single precision.
    Float3x3 matrix() const;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

}  // namespace ox
