/*
 * Each factory builds a color for one space, filling only the component slots that space uses, and
 * reads check that space before answering. A dynamic color carries only a shared provider. getRed,
 * getWhite and drawingColor resolve it with a default trait collection and ask the resolved color
 * again. description and equality look at the provider pointer itself and never call it. A pattern
 * color keeps its image pointer, with an alpha in slot 0.
 */
#include "platform/ui/Color.h"

#include "platform/core/Format.h"

namespace ox {

Color Color::rgb(double red, double green, double blue, double alpha) {
    Color c;
    c.space_ = ColorSpaceModel::RGB;
    c.c_[0] = red, c.c_[1] = green, c.c_[2] = blue, c.c_[3] = alpha;
    return c;
}

Color Color::white(double white, double alpha) {
    Color c;
    c.space_ = ColorSpaceModel::Monochrome;
    c.c_[0] = white, c.c_[1] = alpha;
    return c;
}

Color Color::pattern(std::shared_ptr<const Image> image) {
    Color c;
    c.space_ = ColorSpaceModel::Pattern;
    c.pattern_ = std::move(image);
    // Slot 0 is what drawingColor hands out as a pattern's only component, so every pattern color
    // draws with alpha 1.
    c.c_[0] = 1;  // alpha
    return c;
}

Color Color::dynamic(Provider provider) {
    Color c;
    // An empty provider leaves provider_ null, so the result is a plain RGB color with every slot
    // 0 and isDynamic() is false.
    if (provider) c.provider_ = std::make_shared<const Provider>(std::move(provider));
    return c;  // without a provider: clear black
}

Color Color::resolvedColor(const TraitCollection& traits) const {
    // A provider returning dynamic colors (even itself) must not recurse forever.
    Color c = *this;
    // Each pass swaps c for what its provider returns and stops at the first color without a
    // provider. Because the check comes before each call, at most eight provider calls are made. A
    // provider that keeps returning dynamic colors gets clear RGB black after the eighth call.
    for (int depth = 0; c.provider_; ++depth) {
        if (depth == 8) return rgb(0, 0, 0, 0);
        c = (*c.provider_)(traits);
    }
    return c;
}

bool Color::getRed(double* red, double* green, double* blue, double* alpha) const {
    if (provider_) return resolvedColor({}).getRed(red, green, blue, alpha);
    if (space_ != ColorSpaceModel::RGB) return false;
    if (red) *red = c_[0];
    if (green) *green = c_[1];
    if (blue) *blue = c_[2];
    if (alpha) *alpha = c_[3];
    return true;
}

bool Color::getWhite(double* white, double* alpha) const {
    if (provider_) return resolvedColor({}).getWhite(white, alpha);
    if (space_ != ColorSpaceModel::Monochrome) return false;
    if (white) *white = c_[0];
    if (alpha) *alpha = c_[1];
    return true;
}

DrawingColor Color::drawingColor() const {
    if (provider_) return resolvedColor({}).drawingColor();
    switch (space_) {
        case ColorSpaceModel::RGB: return {space_, {c_[0], c_[1], c_[2], c_[3]}};
        case ColorSpaceModel::Monochrome: return {space_, {c_[0], c_[1]}};
        case ColorSpaceModel::Pattern: break;
    }
    return {ColorSpaceModel::Pattern, {c_[0]}};
}

std::string Color::description() const {
    if (provider_) return "dynamic color";
    switch (space_) {
        case ColorSpaceModel::RGB: return stringWithFormat("RGB %g %g %g %g", c_[0], c_[1], c_[2], c_[3]);
        case ColorSpaceModel::Monochrome: return stringWithFormat("white %g %g", c_[0], c_[1]);
        case ColorSpaceModel::Pattern: break;
    }
    return "pattern color";
}

bool operator==(const Color& l, const Color& r) {
    // Copies share the provider pointer, so they compare equal. Two colors built by separate
    // dynamic() calls never do, even from identical lambdas. A dynamic color never equals a plain
    // one.
    if (l.provider_ || r.provider_) return l.provider_ == r.provider_;
    if (l.space_ != r.space_) return false;
    if (l.space_ == ColorSpaceModel::Pattern) return l.pattern_ == r.pattern_;
    // Only the slots the space uses are compared.
    int n = l.space_ == ColorSpaceModel::RGB ? 4 : 2;
    for (int i = 0; i < n; ++i)
        if (l.c_[i] != r.c_[i]) return false;
    return true;
}

}  // namespace ox
