/*
 * Pixel size: points times scale per side, each rounded; 66.67 × 3 gives 200.
 */
#include "kit/ui/Image+OX.h"

#include <cmath>

namespace ox {

Size ox_scaledSize(const Image& image) {
    Size points = image.size();
    return {std::round(points.width * image.scale()), std::round(points.height * image.scale())};
}

}  // namespace ox
