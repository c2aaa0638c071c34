// Images come from bundles and the network: any bytes, PNG or JPEG, must give
// an image whose pixel buffer matches its size, or nothing, never a crash or a
// huge allocation. Seeds: testing/data/image-seeds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/ui/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = ox::Image::withData(std::span(data, size));
    if (!image) return 0;
    if (image->pixels().size() != std::size_t{image->pixelWidth()} * image->pixelHeight() * 4) std::abort();
    return 0;
}
