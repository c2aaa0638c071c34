#pragma once
// Encodes 8-bit RGBA pixels (rows top to bottom; or another of libpng's
// simplified formats) as a PNG file in memory, for tests and benchmarks that
// need images to load. Links against libpng.
//
//   ox::Bytes png = ox::testing::encodePng(3, 2, rgba);  // rgba: 3 × 2 × 4 bytes
//
// Threading: any thread.

#include <png.h>

#include <cstdint>

#include "platform/core/Value.h"

namespace ox::testing {

// Empty when libpng refuses the image.
inline Bytes encodePng(std::uint32_t width, std::uint32_t height, const Bytes& rgba,
                       std::uint32_t format = PNG_FORMAT_RGBA) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

}  // namespace ox::testing
