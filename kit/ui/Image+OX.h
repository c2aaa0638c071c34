#pragma once
// The pixel size of an image: its size in points times its scale, each side
// rounded half away from zero.
//
//   ox::ox_scaledSize(*image);  // (300, 200) for 100 × 66.67 points at scale 3
//
// Threading: pure function, any thread.

#include "platform/ui/Image.h"

namespace ox {

Size ox_scaledSize(const Image& image);

}  // namespace ox
