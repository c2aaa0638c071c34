/*
 * Composes 2-D affine transforms from scale, translation and rotation steps placed ahead of a
 * given transform, and reads a transform back as its nearest quarter turn; every function is pure
 * and keeps no state.
 */
#include "kit/ui/AffineTransform+OX.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/core/Exception.h"

namespace ox {

AffineTransform ox_transformWithScale(double s) { return AffineTransform::scale(s, s); }

AffineTransform ox_scaledBy(const AffineTransform& t, double s) { return t.scaledBy(s, s); }
AffineTransform ox_scaledBy(const AffineTransform& t, Size s) { return t.scaledBy(s.width, s.height); }
AffineTransform ox_translatedBy(const AffineTransform& t, Point p) { return t.translatedBy(p.x, p.y); }

AffineTransform ox_rotatedBy(const AffineTransform& t, double radians, Point around) {
    // The calls read in reverse of their effect, because each puts its step ahead of what it has
    // so far: the translation by −around acts on a point first.
    return t.translatedBy(around.x, around.y).rotatedBy(radians).translatedBy(-around.x, -around.y);
}

AffineTransform ox_applying(const AffineTransform& t, const AffineTransform& first) { return first.concatenating(t); }

AffineTransform ox_imageOrtho2d(Size outputSize) {
    return AffineTransform::identity().translatedBy(-1, 1).scaledBy(2 / outputSize.width, -2 / outputSize.height);
}

OXOrientationChange ox_extractedOrientationChange(const AffineTransform& t) {
    using std::numbers::pi;
    // atan2 lies in [−π, π], or is NaN when a or b is NaN; atan2(0, 0) is 0, so a zero matrix
    // reads as no rotation.
    double angle = std::atan2(t.b, t.a);
    // Both ends of the range give cw180, and each bound belongs to the range above it: a = b = 1
    // lands on π/4 and gives cw90.
    if (angle >= -pi && angle < -3 * pi / 4) return OXOrientationChange::cw180;
    if (angle >= -3 * pi / 4 && angle < -pi / 4) return OXOrientationChange::cw270;
    if (angle >= -pi / 4 && angle < pi / 4) return OXOrientationChange::noRotation;
    if (angle >= pi / 4 && angle < 3 * pi / 4) return OXOrientationChange::cw90;
    if (angle >= 3 * pi / 4 && angle <= pi) return OXOrientationChange::cw180;
    // Only NaN fails every comparison above; to_chars writes it as "nan" in the message.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, angle).ptr;
    fatalError("Unsupported orientation change with angle " + std::string(text, end));
}

Float3x3 ox_simd(const AffineTransform& t) { return t.matrix(); }

}  // namespace ox
