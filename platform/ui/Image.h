#pragma once
// Images of the user-interface model: a size in points, a scale (pixels per
// point) and the pixels themselves, 8-bit RGBA rows top to bottom, not
// premultiplied.
//
//   auto image = ox::Image::withContentsOfFile("Logo@2x.png");  // scale 2
//   if (image) use(image->size(), image->pixels());
//
// Loading decodes PNG. Input is untrusted: a corrupt or truncated file, or one
// that is not PNG, gives nullptr; an image whose pixels would need more than
// maxPixelBytes (or whose side exceeds maxPixelDimension) is refused from its
// header, before any pixel memory is allocated. A file cut after its last
// pixel (only the end marker missing) still gives its complete pixels.
//
// Threading: images are immutable; load from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"

namespace ox {

class Image {
public:
    static constexpr std::uint32_t maxPixelDimension = 32768;
    static constexpr std::size_t maxPixelBytes = std::size_t{256} << 20;
    static constexpr std::size_t maxFileBytes = std::size_t{64} << 20;

    // Scale 1.
    static std::shared_ptr<const Image> withData(std::span<const std::uint8_t> bytes) { return withData(bytes, 1); }
    // nullptr also for a scale that is not a positive finite number.
    static std::shared_ptr<const Image> withData(std::span<const std::uint8_t> bytes, double scale);
    // The scale comes from the file name: "name@2x.png" is 2, "name@3x.png" 3,
    // anything else 1. A file that is missing, not regular or larger than
    // maxFileBytes gives nullptr.
    static std::shared_ptr<const Image> withContentsOfFile(const std::filesystem::path& path);
    // An image from pixels already in memory: width × height × 4 bytes of RGBA;
    // nullptr when the sizes do not agree or break the limits above.
    static std::shared_ptr<const Image> withPixels(std::uint32_t pixelWidth, std::uint32_t pixelHeight, double scale,
                                                   Bytes rgba);

    // The scale for a file name ("a@2x.png" → 2); 1 without a suffix.
    static double scaleForFileName(const std::filesystem::path& path);

    Size size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }  // in points
    double scale() const { return scale_; }
    std::uint32_t pixelWidth() const { return pixelWidth_; }
    std::uint32_t pixelHeight() const { return pixelHeight_; }
    const Bytes& pixels() const { return pixels_; }

private:
    // Only the checked factories build images, so the sizes always agree.
    Image(std::uint32_t pixelWidth, std::uint32_t pixelHeight, double scale, Bytes rgba)
        : pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), scale_(scale), pixels_(std::move(rgba)) {}

    std::uint32_t pixelWidth_, pixelHeight_;
    double scale_;
    Bytes pixels_;
};

}  // namespace ox
