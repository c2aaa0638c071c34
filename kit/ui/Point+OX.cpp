/*
 * Computes lengths, distances, an offset along a direction, a closeness check, a clamp into a
 * rectangle and a two-element array for points. Each is a pure function of its arguments, and the
 * distance helpers build on ox_length of the component-wise difference.
 */
#include "kit/ui/Point+OX.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Exception.h"

namespace ox {

double ox_length(Point p) { return std::sqrt(p.x * p.x + p.y * p.y); }
double ox_distance(Point p, Point from) { return ox_length(p - from); }
double ox_squaredDistance(Point p, Point to) {
    Point d = p - to;
    return d.x * d.x + d.y * d.y;
}

Point ox_offset(Point p, Point target, double distance) {
    // Returning early keeps the zero-length direction from being divided by zero, which would make
    // every coordinate NaN.
    if (p == target) return p;
    Point direction = target - p;
    return p + direction / ox_length(direction) * distance;
}

bool ox_closeTo(Point p, Point other, double tolerance) { return ox_distance(p, other) <= std::fabs(tolerance); }

Point ox_clamped(Point p, const Rect& rect) {
    double minX = rect.minX(), maxX = rect.maxX(), minY = rect.minY(), maxY = rect.maxY();
    if (std::isnan(minX) || std::isnan(maxX) || std::isnan(minY) || std::isnan(maxY))
        fatalError("Cannot clamp a point to a rectangle with an undefined bound");
    return {std::min(std::max(p.x, minX), maxX), std::min(std::max(p.y, minY), maxY)};
}

std::array<double, 2> ox_simd(Point p) { return {p.x, p.y}; }

}  // namespace ox
