#pragma once
// Images of the user-interface model: a size in points, a scale (pixels per
// point) and the pixels themselves, 8-bit RGBA rows top to bottom, not
// premultiplied.
//
//   auto image = ox::Image::withContentsOfFile("Logo@2x.png");  // scale 2
//   if (image) use(image->size(), image->pixels());
//   auto icon = ox::Image::named("Icon", *bundle, 3);  // Icon@3x.png, else @2x, …
//
// Loading decodes PNG and baseline or progressive JPEG (grey, YCbCr, RGB or
// CMYK), told apart by their first bytes. Pixels are 8-bit sRGB: a 16-bit PNG
// without colour-space chunks is sRGB too (each sample ÷ 257, rounded), one
// with gAMA, sRGB or iCCP is converted from what it states. A JPEG's EXIF
// orientation is applied: a portrait photo stored on its side (orientation 6)
// comes out upright, its width and height swapped. JPEG warnings that lose
// no pixel (stray bytes between segments, scan parameters a sequential file
// does not use) are accepted; corrupt data, an inconsistent progression or
// more than 1,000 scans gives nullptr. Input is untrusted: a corrupt or
// truncated file, or one in another format, gives nullptr; an image
// whose pixels would need more than maxPixelBytes (or whose side exceeds
// maxPixelDimension) is refused from its header, before any pixel memory is
// allocated. A file cut after its last pixel (only the end marker missing)
// still gives its complete pixels, except a JPEG in several scans
// (progressive), which is only known to be whole at its end marker. JPEG
// pixels are opaque (alpha 255).
//
// Threading: images are immutable; load from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"

namespace ox {

class Bundle;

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

    // The image for a resource name in the bundle, as the phone looks it up:
    // "Icon" or "Icon.png" (also .jpg, .jpeg) at the given scale (0: the
    // device's) — Icon@3x.png for 3, else the larger scales, else the smaller
    // ones down to Icon.png for 1. The scale comes from the file found, so the
    // size in points is the same whichever is found. A name with its own
    // "@2x" is taken as it is. The first file found decides: when it does not
    // decode the result is nullptr.
    static std::shared_ptr<const Image> named(std::string_view name, const Bundle& bundle, double scale = 0);
    static std::shared_ptr<const Image> named(std::string_view name);  // the main bundle, the device's scale
    // The file names `named` tries, in order.
    static std::vector<std::string> candidateFileNames(std::string_view name, double scale);
    // The device's screen scale, 2 unless set; only 1, 2 and 3 are taken.
    static double deviceScale();
    static void setDeviceScale(double scale);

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
