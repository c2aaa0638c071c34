#include "platform/ui/Image.h"

#include <png.h>

#include <cmath>
#include <string>

#include "platform/core/RegularFile.h"

namespace ox {
namespace {

bool acceptableSize(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= Image::maxPixelDimension && height <= Image::maxPixelDimension &&
           width * height * 4 <= Image::maxPixelBytes;
}

bool acceptableScale(double scale) { return std::isfinite(scale) && scale > 0; }

// Frees libpng's decoder state on every path out.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

}  // namespace

std::shared_ptr<const Image> Image::withData(std::span<const std::uint8_t> bytes, double scale) {
    if (bytes.empty() || !acceptableScale(scale)) return nullptr;
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return nullptr;
    // The header's claim is checked before the pixel buffer exists.
    if (!acceptableSize(png.image.width, png.image.height)) return nullptr;
    png.image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, pixels.data(), 0, nullptr)) return nullptr;
    return std::shared_ptr<const Image>(new Image(png.image.width, png.image.height, scale, std::move(pixels)));
}

std::shared_ptr<const Image> Image::withContentsOfFile(const std::filesystem::path& path) {
    std::optional<Bytes> bytes = readRegularFile(path, maxFileBytes);
    if (!bytes) return nullptr;
    return withData(*bytes, scaleForFileName(path));
}

std::shared_ptr<const Image> Image::withPixels(std::uint32_t pixelWidth, std::uint32_t pixelHeight, double scale,
                                               Bytes rgba) {
    if (!acceptableSize(pixelWidth, pixelHeight) || !acceptableScale(scale)) return nullptr;
    if (rgba.size() != std::size_t{pixelWidth} * pixelHeight * 4) return nullptr;
    return std::shared_ptr<const Image>(new Image(pixelWidth, pixelHeight, scale, std::move(rgba)));
}

double Image::scaleForFileName(const std::filesystem::path& path) {
    std::string stem = path.stem().string();
    if (stem.ends_with("@2x")) return 2;
    if (stem.ends_with("@3x")) return 3;
    return 1;
}

}  // namespace ox
