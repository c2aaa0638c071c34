#pragma once
// Colors of the user-interface model. A color is one of
//   - an RGB color: red, green, blue, alpha;
//   - a white-level color: white, alpha;
//   - a pattern color, drawn from an image, which has no components at all;
//   - a dynamic color, which resolves to another color for a trait collection.
// Component reads answer only in the color's own space (an RGB read of a
// white-level color fails), so callers see which space they hold. A dynamic
// color answers reads as the color it resolves to for an unspecified trait
// collection.
//
//   auto c = ox::Color::rgb(1, 0.5, 0, 1);
//   auto d = ox::Color::dynamic([](const ox::TraitCollection& t) {
//       return t.userInterfaceStyle == ox::UserInterfaceStyle::Dark ? ox::Color::white(0, 1) : ox::Color::white(1, 1);
//   });
//   double r, g, b, a;
//   if (c.getRed(&r, &g, &b, &a)) ...
//
// Threading: immutable once built; the provider of a dynamic color must be
// callable from any thread that resolves it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TraitCollection.h"

namespace ox {

class Image;

enum class ColorSpaceModel { RGB, Monochrome, Pattern };

// The drawing-level color: a color space and its components, alpha last
// (RGB: 4 components, monochrome: 2, pattern: just alpha).
struct DrawingColor {
    ColorSpaceModel space = ColorSpaceModel::RGB;
    std::vector<double> components;
    friend bool operator==(const DrawingColor&, const DrawingColor&) = default;
};

class Color {
public:
    using Provider = std::function<Color(const TraitCollection&)>;

    static Color rgb(double red, double green, double blue, double alpha);
    static Color white(double white, double alpha);
    static Color pattern(std::shared_ptr<const Image> image);
    static Color dynamic(Provider provider);

    bool isDynamic() const { return provider_ != nullptr; }
    // The color itself when it is not dynamic. A provider that hands back another
    // dynamic color is resolved again, up to a few levels, then read as clear.
    Color resolvedColor(const TraitCollection& traits) const;

    bool getRed(double* red, double* green, double* blue, double* alpha) const;
    bool getWhite(double* white, double* alpha) const;
    DrawingColor drawingColor() const;
    // "RGB 1 0.5 0 1", "white 0.5 1", "dynamic color", "pattern color".
    std::string description() const;

    // Same space and components; dynamic colors are equal only to themselves
    // (copies of one another).
    friend bool operator==(const Color& l, const Color& r);

private:
    Color() = default;
    ColorSpaceModel space_ = ColorSpaceModel::RGB;
    double c_[4] = {0, 0, 0, 0};  // RGB: r g b a; monochrome: w a
    std::shared_ptr<const Image> pattern_;
    std::shared_ptr<const Provider> provider_;
};

}  // namespace ox
