#pragma once
// Arithmetic on points (component-wise where two points meet) and distance
// helpers.
//
//   ox::Point p = (ox::Point{1, 2} + ox::Point{3, 4}) * 2.0;   // (8, 12)
//   ox::ox_offset({0, 0}, {3, 4}, 10);                         // (6, 8)
//
// Threading: pure functions, any thread.

#include <array>
#include <cstddef>
#include <functional>

#include "platform/ui/Geometry.h"

namespace ox {

inline Point operator-(Point p) { return {-p.x, -p.y}; }
inline Point operator+(Point l, Point r) { return {l.x + r.x, l.y + r.y}; }
inline Point operator-(Point l, Point r) { return {l.x - r.x, l.y - r.y}; }
inline Point operator*(Point p, double s) { return {p.x * s, p.y * s}; }
inline Point operator*(double s, Point p) { return {s * p.x, s * p.y}; }
inline Point operator/(Point p, double s) { return {p.x / s, p.y / s}; }
inline Point operator*(Point l, Point r) { return {l.x * r.x, l.y * r.y}; }
inline Point operator/(Point l, Point r) { return {l.x / r.x, l.y / r.y}; }
inline Point& operator+=(Point& l, Point r) { return l = l + r; }
inline Point& operator-=(Point& l, Point r) { return l = l - r; }

double ox_length(Point p);                       // √(x² + y²)
double ox_distance(Point p, Point from);         // length of the difference
double ox_squaredDistance(Point p, Point to);    // its square
// p moved by `distance` along the unit vector towards `target`; p itself when
// the target is p.
Point ox_offset(Point p, Point target, double distance);
bool ox_closeTo(Point p, Point other, double tolerance);  // distance ≤ |tolerance|
// Each coordinate clamped into the rectangle's bounds. A rectangle with a bound
// that is not a number stops the program.
Point ox_clamped(Point p, const Rect& rect);
std::array<double, 2> ox_simd(Point p);

}  // namespace ox

// x, then y; 0 and −0 hash alike since they compare equal.
template <>
struct std::hash<ox::Point> {
    std::size_t operator()(ox::Point p) const noexcept {
        std::size_t h = std::hash<double>()(p.x + 0.0);
        return h ^ (std::hash<double>()(p.y + 0.0) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
