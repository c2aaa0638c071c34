#pragma once
// Helpers on 2-D affine transforms: scaling, translating and rotating about a
// point ahead of a transform, the image-to-normalized-coordinates transform,
// and the quarter turn a transform represents.
//
//   auto t = ox::ox_rotatedBy(ox::AffineTransform::identity(), M_PI / 2, {10, 10});
//   ox::ox_extractedOrientationChange(t);  // OXOrientationChange::cw90
//
// Every "…By" helper returns the receiver preceded by its step: the step acts
// on a point first, then the receiver.
//
// Threading: pure functions, any thread.

#include <cstddef>
#include <functional>

#include "platform/ui/Geometry.h"

namespace ox {

enum class OXOrientationChange { noRotation = 0, cw90 = 1, cw180 = 2, cw270 = 3 };

AffineTransform ox_transformWithScale(double s);  // scaling by s in both axes

AffineTransform ox_scaledBy(const AffineTransform& t, double s);
AffineTransform ox_scaledBy(const AffineTransform& t, Size s);
AffineTransform ox_translatedBy(const AffineTransform& t, Point p);
// Rotation by `radians` about p: a point is moved by −p, rotated, moved back by
// +p, then mapped by t.
AffineTransform ox_rotatedBy(const AffineTransform& t, double radians, Point around);
// `first` applied first, then t.
AffineTransform ox_applying(const AffineTransform& t, const AffineTransform& first);

// Image coordinates (origin top left, y down, w × h) to normalized ones (origin
// in the center, y up, −1…1): (x, y) ↦ (2x/w − 1, 1 − 2y/h).
AffineTransform ox_imageOrtho2d(Size outputSize);

// The quarter turn nearest to atan2(b, a). A transform whose angle is not a
// number stops the program ("Unsupported orientation change with angle nan"):
// callers must not pass one.
OXOrientationChange ox_extractedOrientationChange(const AffineTransform& t);

// Columns (a, b, 0), (c, d, 0), (tx, ty, 1) in single precision.
Float3x3 ox_simd(const AffineTransform& t);

}  // namespace ox

template <>
struct std::hash<ox::OXOrientationChange> {
    std::size_t operator()(ox::OXOrientationChange o) const noexcept { return std::hash<int>()(static_cast<int>(o)); }
};
