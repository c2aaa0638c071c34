/*
 * Implements the rectangle bounds and the affine-transform operations that are not written inline:
 * rotation, concatenation, inversion and conversion to a single-precision matrix.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cmath>

namespace ox {

// With a negative size the origin is the maximum edge: origin 10 and width -4 give minX 6.
double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

AffineTransform AffineTransform::rotation(double radians) {
    double s = std::sin(radians), c = std::cos(radians);
    return {c, s, -s, c, 0, 0};
}

// For scale(2, 3) followed by translation(10, 0) this gives a = 2, d = 3 and tx = 10, so (1, 1)
// maps to (12, 3).
AffineTransform AffineTransform::concatenating(const AffineTransform& n) const {
    // Row vector [x y 1] · this · next.
    return {a * n.a + b * n.c,         a * n.b + b * n.d,         c * n.a + d * n.c,
            c * n.b + d * n.d,         tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

bool AffineTransform::invertible() const {
    // isfinite rejects a NaN or infinite determinant, including one that overflowed, so inverted()
    // never divides by it.
    double det = a * d - b * c;
    return det != 0 && std::isfinite(det);
}

AffineTransform AffineTransform::inverted() const {
    // A singular transform is returned unchanged rather than filled with infinities.
    if (!invertible()) return *this;
    double det = a * d - b * c;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Float3x3 AffineTransform::matrix() const {
    auto f = [](double v) { return static_cast<float>(v); };
    // The outer braces fill the struct, the next fill the array of columns, and each inner list is
    // one column.
    return {{{{f(a), f(b), 0.0f}, {f(c), f(d), 0.0f}, {f(tx), f(ty), 1.0f}}}};
}

}  // namespace ox
