#include "platform/ui/Image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>

#include "platform/bundle/Bundle.h"
#include "testing/EncodeJpeg.h"
#include "testing/EncodePng.h"
#include "testing/TempDir.h"

// The largest single request to operator new, so a test can tell that a
// refused image never asked for its pixel buffer.
namespace {
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

void* operator new(std::size_t size) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC cannot see that these free what the operator new above took from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace ox {
namespace {

using testing::encodeJpeg;
using testing::encodePng;

Bytes sample3x2() {
    Bytes rgba;
    for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), 7, std::uint8_t(i * 50)});
    return rgba;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Rewrites the header's width and height (and its checksum) so the file claims
// a size its data does not have.
Bytes withClaimedSize(Bytes png, std::uint32_t width, std::uint32_t height) {
    // signature (8), length (4), "IHDR" (4), then width and height; the CRC
    // covers the type and the 13 data bytes.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    put(16, width);
    put(20, height);
    put(29, std::uint32_t(crc32(0, png.data() + 12, 17)));
    return png;
}

TEST(ImageTest, DecodesPixelsAndKeepsTheScale) {
    Bytes rgba = sample3x2();
    Bytes png = encodePng(3, 2, rgba);
    auto image = Image::withData(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 3u);
    EXPECT_EQ(image->pixelHeight(), 2u);
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(image->size(), (Size{3, 2}));
    EXPECT_EQ(image->pixels(), rgba);

    auto doubled = Image::withData(png, 2);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->size(), (Size{1.5, 1}));
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_FALSE(Image::withData(png, bad)) << bad;
}

TEST(ImageTest, FileScaleComesFromTheName) {
    testing::TempDir dir;
    Bytes png = encodePng(3, 2, sample3x2());
    for (const char* name : {"logo.png", "logo@2x.png", "logo@3x.png"}) writeFile(dir.path() / name, png);
    struct Case {
        const char* name;
        double scale;
    } cases[] = {{"logo.png", 1}, {"logo@2x.png", 2}, {"logo@3x.png", 3}};
    for (const auto& c : cases) {
        auto image = Image::withContentsOfFile(dir.path() / c.name);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->scale(), c.scale) << c.name;
        EXPECT_EQ(image->size(), (Size{3 / c.scale, 2 / c.scale})) << c.name;
    }
    EXPECT_EQ(Image::scaleForFileName("a@2x"), 2);
    EXPECT_EQ(Image::scaleForFileName("dir@2x/a.png"), 1);
    EXPECT_EQ(Image::scaleForFileName("a@4x.png"), 1);

    EXPECT_FALSE(Image::withContentsOfFile(dir.path() / "missing.png"));
    EXPECT_FALSE(Image::withContentsOfFile(dir.path()));
}

TEST(ImageTest, CorruptInputGivesNothing) {
    Bytes png = encodePng(3, 2, sample3x2());
    const std::size_t endMarker = 12;  // the empty IEND chunk
    for (std::size_t length = 0; length < png.size() - endMarker; ++length) {
        Bytes prefix(png.begin(), png.begin() + std::ptrdiff_t(length));
        EXPECT_FALSE(Image::withData(prefix)) << "truncated to " << length;
    }
    // Cut after the last pixel, only the end marker missing: every pixel is there.
    Bytes complete(png.begin(), png.end() - endMarker);
    auto image = Image::withData(complete);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels(), sample3x2());
    Bytes flipped = png;
    flipped[flipped.size() - 16] ^= 0x5A;  // inside the image data: its checksum no longer holds
    EXPECT_FALSE(Image::withData(flipped));
    const std::string text = "GIF89a not a png";
    EXPECT_FALSE(Image::withData(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

TEST(ImageTest, AbsurdSizesAreRefusedFromTheHeader) {
    Bytes png = encodePng(3, 2, sample3x2());
    ASSERT_TRUE(Image::withData(withClaimedSize(png, 3, 2)));  // the rewrite itself keeps a valid file
    struct Case {
        std::uint32_t width, height;
    } cases[] = {{100000, 100000}, {20000, 20000}, {Image::maxPixelDimension + 1, 1}};
    for (const auto& c : cases) {
        Bytes claim = withClaimedSize(png, c.width, c.height);
        largestAllocation = 0;
        EXPECT_FALSE(Image::withData(claim)) << c.width << "x" << c.height;
        EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20) << c.width << "x" << c.height;
    }
}

TEST(ImageTest, PixelsInMemory) {
    auto image = Image::withPixels(2, 1, 2, Bytes(8, 9));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{1, 0.5}));
    EXPECT_FALSE(Image::withPixels(2, 1, 1, Bytes(7)));
    EXPECT_FALSE(Image::withPixels(0, 1, 1, Bytes()));
    EXPECT_FALSE(Image::withPixels(2, 1, 0, Bytes(8)));
    EXPECT_FALSE(Image::withPixels(100000, 100000, 1, Bytes()));
}

// A smooth 16 × 8 gradient (JPEG keeps it within a few levels), as RGB.
Bytes gradientRGB(std::uint32_t width = 16, std::uint32_t height = 8) {
    Bytes rgb;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            rgb.insert(rgb.end(), {std::uint8_t(x * 8), std::uint8_t(y * 16), std::uint8_t(200)});
    return rgb;
}

// The largest difference between decoded RGBA and the source's RGB or grey
// samples; 255 when an alpha is not opaque.
int largestError(const Bytes& rgba, const Bytes& source, int components) {
    int worst = 0;
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        if (rgba[i * 4 + 3] != 255) return 255;
        for (int c = 0; c < 3; ++c) {
            int want = source[i * std::size_t(components) + std::size_t(components == 1 ? 0 : c)];
            worst = std::max(worst, std::abs(int(rgba[i * 4 + std::size_t(c)]) - want));
        }
    }
    return worst;
}

// The offset of the frame header's height (then width), big-endian 16 bits each.
std::size_t jpegSizeOffset(const Bytes& jpeg) {
    std::size_t at = 2;
    while (at + 4 < jpeg.size() && jpeg[at] == 0xFF) {
        std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xC0 || marker == 0xC2) return at + 5;
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return 0;
}

Bytes withClaimedJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    std::size_t at = jpegSizeOffset(jpeg);
    jpeg[at] = std::uint8_t(height >> 8);
    jpeg[at + 1] = std::uint8_t(height);
    jpeg[at + 2] = std::uint8_t(width >> 8);
    jpeg[at + 3] = std::uint8_t(width);
    return jpeg;
}

TEST(ImageTest, DecodesJpegBaselineProgressiveAndGrey) {
    const Bytes rgb = gradientRGB();
    Bytes grey;
    for (std::size_t i = 0; i < rgb.size(); i += 3) grey.push_back(rgb[i]);
    struct Case {
        const char* what;
        Bytes jpeg;
        const Bytes& source;
        int components;
    } cases[] = {
        {"baseline", encodeJpeg(16, 8, rgb, 3), rgb, 3},
        {"progressive", encodeJpeg(16, 8, rgb, 3, {.progressive = true}), rgb, 3},
        {"grey", encodeJpeg(16, 8, grey, 1), grey, 1},
    };
    for (const auto& c : cases) {
        auto image = Image::withData(c.jpeg, 2);
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->pixelWidth(), 16u) << c.what;
        EXPECT_EQ(image->pixelHeight(), 8u) << c.what;
        EXPECT_EQ(image->size(), (Size{8, 4})) << c.what;
        EXPECT_LE(largestError(image->pixels(), c.source, c.components), 8) << c.what;
    }
}

TEST(ImageTest, DecodesCmykJpeg) {
    // Four 8 × 8 blocks of one colour each, stored inverted as the Adobe marker says.
    struct Block {
        std::array<std::uint8_t, 4> stored;  // C, M, Y, K
        std::array<int, 3> rgb;
    } blocks[] = {{{255, 255, 255, 255}, {255, 255, 255}},
                  {{0, 255, 255, 255}, {0, 255, 255}},
                  {{255, 255, 255, 128}, {128, 128, 128}},
                  {{128, 255, 0, 255}, {128, 255, 0}}};
    Bytes cmyk;
    for (int y = 0; y < 8; ++y)
        for (const auto& b : blocks)
            for (int x = 0; x < 8; ++x) cmyk.insert(cmyk.end(), b.stored.begin(), b.stored.end());
    auto image = Image::withData(encodeJpeg(32, 8, cmyk, 4));
    ASSERT_TRUE(image);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t* p = image->pixels().data() + (4 * 32 + i * 8 + 4) * 4;  // the block's middle
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(p[c], blocks[i].rgb[c], 3) << "block " << i << " channel " << c;
        EXPECT_EQ(p[3], 255);
    }
}

TEST(ImageTest, FormatComesFromTheBytesNotTheName) {
    testing::TempDir dir;
    Bytes png = encodePng(3, 2, sample3x2());
    Bytes jpeg = encodeJpeg(16, 8, gradientRGB(), 3);
    writeFile(dir.path() / "really-png@2x.jpg", png);
    writeFile(dir.path() / "really-jpeg.png", jpeg);
    auto fromPng = Image::withContentsOfFile(dir.path() / "really-png@2x.jpg");
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(fromPng->pixels(), sample3x2());
    EXPECT_EQ(fromPng->scale(), 2);
    auto fromJpeg = Image::withContentsOfFile(dir.path() / "really-jpeg.png");
    ASSERT_TRUE(fromJpeg);
    EXPECT_EQ(fromJpeg->pixelWidth(), 16u);
    // Neither signature, or only the start of one.
    for (Bytes bytes : {Bytes{0xFF, 0xD8}, Bytes{0x89, 'P', 'N', 'G'}, Bytes{'B', 'M', 0, 0}, Bytes{}})
        EXPECT_FALSE(Image::withData(bytes)) << bytes.size();
}

TEST(ImageTest, CorruptJpegGivesNothing) {
    Bytes jpeg = encodeJpeg(16, 8, gradientRGB(), 3);
    const std::size_t endMarker = 2;
    for (std::size_t length = 0; length < jpeg.size() - endMarker; ++length) {
        Bytes prefix(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(length));
        EXPECT_FALSE(Image::withData(prefix)) << "truncated to " << length;
    }
    // Without the end marker every pixel is still there.
    EXPECT_TRUE(Image::withData(Bytes(jpeg.begin(), jpeg.end() - std::ptrdiff_t(endMarker))));

    Bytes progressive = encodeJpeg(16, 8, gradientRGB(), 3, {.progressive = true});
    // Cut inside a scan, and cut cleanly before a later scan (which alone
    // decodes without complaint, only blurred).
    std::vector<std::size_t> cuts{progressive.size() / 2, progressive.size() - 20};
    for (std::size_t i = 0, scans = 0; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA && ++scans > 1) cuts.push_back(i);
    ASSERT_GT(cuts.size(), 3u);
    for (std::size_t length : cuts)
        EXPECT_FALSE(Image::withData(Bytes(progressive.begin(), progressive.begin() + std::ptrdiff_t(length))))
            << "progressive truncated to " << length;

    // An end marker in the middle of the image data: the rest would be painted grey.
    Bytes early = jpeg;
    early.insert(early.end() - 40, {0xFF, 0xD9});
    EXPECT_FALSE(Image::withData(early));
    // A frame header with no components is an error inside libjpeg.
    Bytes noComponents = jpeg;
    noComponents[jpegSizeOffset(jpeg) + 4] = 0;
    EXPECT_FALSE(Image::withData(noComponents));
    EXPECT_FALSE(Image::withData(withClaimedJpegSize(jpeg, 0, 8)));
}

TEST(ImageTest, AbsurdJpegSizesAreRefusedFromTheHeader) {
    Bytes jpeg = encodeJpeg(16, 8, gradientRGB(), 3);
    ASSERT_TRUE(Image::withData(withClaimedJpegSize(jpeg, 16, 8)));  // the rewrite itself keeps a valid file
    struct Case {
        std::uint16_t width, height;
    } cases[] = {{65535, 65535}, {20000, 20000}, {std::uint16_t(Image::maxPixelDimension + 1), 1}};
    for (const auto& c : cases) {
        Bytes claim = withClaimedJpegSize(jpeg, c.width, c.height);
        largestAllocation = 0;
        EXPECT_FALSE(Image::withData(claim)) << c.width << "x" << c.height;
        EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20) << c.width << "x" << c.height;
    }
}

// A PNG written chunk by chunk, with 16-bit samples (big-endian, as stored)
// and no colour-space chunk unless `extra` holds one: libpng's simplified
// writer always tags 16-bit files.
Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes out;
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(data.size() >> (24 - 8 * i)));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = std::uint32_t(crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4), data.data(), uInt(data.size())));
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(crc >> (24 - 8 * i)));
    return out;
}

Bytes png16(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, const std::vector<std::uint16_t>& samples,
            const Bytes& extra = {}) {
    Bytes header;
    for (std::uint32_t v : {width, height})
        for (int i = 0; i < 4; ++i) header.push_back(std::uint8_t(v >> (24 - 8 * i)));
    header.insert(header.end(), {16, colorType, 0, 0, 0});
    const std::size_t perRow = samples.size() / height;
    Bytes raw;
    for (std::size_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (std::size_t i = 0; i < perRow; ++i) raw.insert(raw.end(), {std::uint8_t(samples[y * perRow + i] >> 8), std::uint8_t(samples[y * perRow + i])});
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& chunk : {pngChunk("IHDR", header), extra, pngChunk("IDAT", packed), pngChunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

TEST(ImageTest, SixteenBitPngWithoutColourSpaceIsSRGB) {
    // Every 37th 16-bit value: rounding boundaries on both sides of most levels.
    std::vector<std::uint16_t> sweep;
    for (std::uint32_t v = 0; v <= 65535; v += 37) sweep.push_back(std::uint16_t(v));
    sweep.push_back(0x8080);
    sweep.push_back(65535);
    auto level = [](std::uint16_t v) { return int(std::lround(v / 257.0)); };
    struct Case {
        const char* what;
        std::uint8_t colorType;
        int channels;
    } cases[] = {{"grey", 0, 1}, {"grey and alpha", 4, 2}, {"RGB", 2, 3}, {"RGBA", 6, 4}};
    for (const auto& c : cases) {
        // One row per channel count: the sweep is each pixel's first channel,
        // the others are its mirror image (and alpha too, which is linear anyway).
        std::vector<std::uint16_t> samples;
        for (std::uint16_t v : sweep) {
            samples.push_back(v);
            for (int k = 1; k < c.channels; ++k) samples.push_back(std::uint16_t(65535 - v));
        }
        auto image = Image::withData(png16(std::uint32_t(sweep.size()), 1, c.colorType, samples));
        ASSERT_TRUE(image) << c.what;
        int wrong = 0;
        for (std::size_t i = 0; i < sweep.size(); ++i) {
            const std::uint8_t* p = image->pixels().data() + i * 4;
            const int v = level(sweep[i]), mirror = level(std::uint16_t(65535 - sweep[i]));
            const std::array<int, 4> want = c.channels == 1   ? std::array{v, v, v, 255}
                                            : c.channels == 2 ? std::array{v, v, v, mirror}
                                            : c.channels == 3 ? std::array{v, mirror, mirror, 255}
                                                              : std::array{v, mirror, mirror, mirror};
            wrong += std::array<int, 4>{p[0], p[1], p[2], p[3]} != want;
        }
        EXPECT_EQ(wrong, 0) << c.what;
    }
    // 0x8080 is mid-grey; a file that says its data is linear light (gAMA
    // 1.0) is converted from it, one that says sRGB is not.
    const std::vector<std::uint16_t> mid{0x8080, 0x8080, 0x8080};
    Bytes linear = pngChunk("gAMA", {0x00, 0x01, 0x86, 0xA0});
    Bytes srgb = pngChunk("sRGB", {0});
    for (const auto& [extra, want] : {std::pair{Bytes{}, 128}, std::pair{srgb, 128}, std::pair{linear, 188}}) {
        auto image = Image::withData(png16(1, 1, 2, mid, extra));
        ASSERT_TRUE(image);
        EXPECT_NEAR(image->pixels()[0], want, 2) << extra.size();
    }
    // Cut inside its pixels, a 16-bit file is refused as an 8-bit one is.
    Bytes whole = png16(std::uint32_t(sweep.size()), 1, 2, std::vector<std::uint16_t>(sweep.size() * 3, 0x1234));
    EXPECT_FALSE(Image::withData(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2))));
}

// Four 32 × 16 quadrants (JPEG blocks and colour samples do not straddle
// them), stored in the order top left, top right, bottom left, bottom right.
constexpr std::array<std::array<int, 3>, 4> quadrantColours{{{220, 30, 30}, {30, 200, 30}, {30, 30, 220}, {128, 128, 128}}};

// An EXIF segment (a TIFF header and one directory holding the orientation)
// put right after the start-of-image marker.
Bytes withExifOrientation(Bytes jpeg, std::uint16_t orientation, bool littleEndian) {
    auto put = [&](Bytes& out, std::uint32_t v, int length) {
        for (int i = 0; i < length; ++i) out.push_back(std::uint8_t(v >> (8 * (littleEndian ? i : length - 1 - i))));
    };
    Bytes tiff{littleEndian ? std::uint8_t('I') : std::uint8_t('M'), littleEndian ? std::uint8_t('I') : std::uint8_t('M')};
    put(tiff, 42, 2);
    put(tiff, 8, 4);   // the first directory
    put(tiff, 2, 2);   // two entries: another tag first, then the orientation
    put(tiff, 0x010F, 2), put(tiff, 2, 2), put(tiff, 4, 4), tiff.insert(tiff.end(), {'O', 'x', 0, 0});
    put(tiff, 0x0112, 2), put(tiff, 3, 2), put(tiff, 1, 4), put(tiff, orientation, 2), put(tiff, 0, 2);
    put(tiff, 0, 4);   // no next directory
    Bytes segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    segment[2] = std::uint8_t((segment.size() - 2) >> 8);
    segment[3] = std::uint8_t(segment.size() - 2);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(ImageTest, JpegExifOrientationTurnsAndMirrors) {
    Bytes rgb;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto& c = quadrantColours[std::size_t((y >= 16) * 2 + (x >= 32))];
            rgb.insert(rgb.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])});
        }
    const Bytes jpeg = encodeJpeg(64, 32, rgb, 3, {.quality = 95});
    // Which stored quadrant is seen at top left, top right, bottom left,
    // bottom right; 0 means no EXIF segment at all.
    struct Case {
        std::uint16_t orientation;
        std::uint32_t width, height;
        std::array<int, 4> seen;
    } cases[] = {
        {0, 64, 32, {0, 1, 2, 3}},  {1, 64, 32, {0, 1, 2, 3}}, {2, 64, 32, {1, 0, 3, 2}},
        {3, 64, 32, {3, 2, 1, 0}},  {4, 64, 32, {2, 3, 0, 1}}, {5, 32, 64, {0, 2, 1, 3}},
        {6, 32, 64, {2, 0, 3, 1}},  {7, 32, 64, {3, 1, 2, 0}}, {8, 32, 64, {1, 3, 0, 2}},
        {9, 64, 32, {0, 1, 2, 3}},  // not an orientation: as stored
    };
    for (bool little : {false, true})
        for (const auto& c : cases) {
            auto image = Image::withData(c.orientation ? withExifOrientation(jpeg, c.orientation, little) : jpeg, 2);
            ASSERT_TRUE(image) << c.orientation;
            EXPECT_EQ(image->pixelWidth(), c.width) << c.orientation;
            EXPECT_EQ(image->pixelHeight(), c.height) << c.orientation;
            EXPECT_EQ(image->size(), (Size{c.width / 2.0, c.height / 2.0})) << c.orientation;
            for (std::size_t corner = 0; corner < 4; ++corner) {
                const std::size_t x = c.width / 4 * (corner % 2 ? 3 : 1), y = c.height / 4 * (corner / 2 ? 3 : 1);
                const std::uint8_t* p = image->pixels().data() + (y * c.width + x) * 4;
                const auto& want = quadrantColours[std::size_t(c.seen[corner])];
                for (std::size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(p[k], want[k], 6) << "orientation " << c.orientation << " corner " << corner
                                                  << (little ? " little-endian" : " big-endian");
            }
        }
    // A directory past the segment's end, or an orientation that is not one
    // short, is ignored. The TIFF header starts 12 bytes in.
    Bytes pastEnd = withExifOrientation(jpeg, 6, false), notShort = pastEnd;
    pastEnd[12 + 7] = 0xF0;
    notShort[12 + 10 + 12 + 3] = 4;
    for (const Bytes& bad : {pastEnd, notShort}) {
        auto image = Image::withData(bad);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), 64u);
    }
}

// The offset of the n-th (from 0) start-of-scan marker that directly follows
// a Huffman table segment, so that bytes put there sit between segments.
std::size_t scanAfterTables(const Bytes& jpeg, int n) {
    for (std::size_t i = 0; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xC4) continue;
        const std::size_t end = i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
        if (end + 1 < jpeg.size() && jpeg[end] == 0xFF && jpeg[end + 1] == 0xDA && n-- == 0) return end;
    }
    return 0;
}

TEST(ImageTest, JpegWarningsThatLoseNoPixelAreAccepted) {
    const Bytes rgb = gradientRGB();
    const Bytes progressive = encodeJpeg(16, 8, rgb, 3, {.progressive = true});
    const Bytes baseline = encodeJpeg(16, 8, rgb, 3);
    // Stray bytes between two scans' segments: skipped whole.
    Bytes stray = progressive;
    const std::size_t at = scanAfterTables(progressive, 2);
    ASSERT_GT(at, 0u);
    stray.insert(stray.begin() + std::ptrdiff_t(at), {0x00, 0x12, 0x34, 0x56});
    // A single-scan file whose scan header names a spectral range of its own:
    // sequential decoding ignores it.
    Bytes oddScanHeader = baseline;
    std::size_t sos = 0;
    while (!(oddScanHeader[sos] == 0xFF && oddScanHeader[sos + 1] == 0xDA)) ++sos;
    oddScanHeader[sos + 5 + 2 * std::size_t(oddScanHeader[sos + 4]) + 1] = 0;  // the range's end
    const struct {
        const char* what;
        const Bytes& bytes;
        const Bytes& clean;
    } cases[] = {{"stray bytes between scans", stray, progressive}, {"odd scan header", oddScanHeader, baseline}};
    for (const auto& c : cases) {
        auto image = Image::withData(c.bytes), clean = Image::withData(c.clean);
        ASSERT_TRUE(image) << c.what;
        ASSERT_TRUE(clean) << c.what;
        EXPECT_EQ(image->pixels(), clean->pixels()) << c.what;
    }
}

TEST(ImageTest, JpegScanBombsAreRefused) {
    // A scan repeated: the progression contradicts itself.
    Bytes progressive = encodeJpeg(16, 8, gradientRGB(), 3, {.progressive = true});
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) lastScan = i;
    Bytes repeated(progressive.begin(), progressive.end() - 2);
    for (int i = 0; i < 20; ++i) repeated.insert(repeated.end(), progressive.begin() + std::ptrdiff_t(lastScan), progressive.end() - 2);
    repeated.insert(repeated.end(), {0xFF, 0xD9});
    EXPECT_FALSE(Image::withData(repeated));

    // Each scan consistent, but one per coefficient and bit: 704 scans a
    // component. One component decodes; three are too many scans.
    auto script = [](int components) {
        std::vector<jpeg_scan_info> scans;
        for (int c = 0; c < components; ++c)
            for (int k = 0; k < 64; ++k)
                for (int bit = 10; bit >= 0; --bit)
                    scans.push_back({1, {c, 0, 0, 0}, k, k, bit == 10 ? 0 : bit + 1, bit});
        return scans;
    };
    Bytes grey(64, 90), rgb(64 * 3, 90);
    EXPECT_TRUE(Image::withData(encodeJpeg(8, 8, grey, 1, {.scans = script(1)})));
    EXPECT_FALSE(Image::withData(encodeJpeg(8, 8, rgb, 3, {.scans = script(3)})));
}

// A bundle holding Icon at 1x (2 × 1 pixels), 2x (4 × 2) and 3x (6 × 3), each
// 2 × 1 points; images at one scale only; a JPEG; a broken best file.
class ImageNamedTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto put = [&](const char* name, std::uint32_t w, std::uint32_t h) {
            writeFile(dir.path() / name, encodePng(w, h, Bytes(std::size_t{w} * h * 4, 128)));
        };
        put("Icon.png", 2, 1);
        put("Icon@2x.png", 4, 2);
        put("Icon@3x.png", 6, 3);
        put("Only2x@2x.png", 4, 2);
        put("Only1x.png", 2, 1);
        put("Broken.png", 2, 1);
        writeFile(dir.path() / "Broken@2x.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
        writeFile(dir.path() / "Photo@2x.jpg", encodeJpeg(16, 8, gradientRGB(), 3));
        bundle = Bundle::make(dir.path());
        ASSERT_TRUE(bundle);
    }
    testing::TempDir dir;
    std::shared_ptr<Bundle> bundle;
};

TEST_F(ImageNamedTest, PicksTheFileForTheScale) {
    struct Case {
        const char* name;
        double scale;
        std::uint32_t pixelWidth;  // 0: no image
        double imageScale;
    } cases[] = {
        {"Icon", 3, 6, 3},       {"Icon", 2, 4, 2},        {"Icon", 1, 2, 1},       {"Icon.png", 2, 4, 2},
        {"Icon", 2.6, 6, 3},     {"Icon@3x", 1, 6, 3},     {"Icon@2x.png", 3, 4, 2},
        // Missing scales: the larger ones first, then the smaller.
        {"Only2x", 3, 4, 2},     {"Only2x", 1, 4, 2},      {"Only1x", 3, 2, 1},
        // JPEG with or without its extension.
        {"Photo", 2, 16, 2},     {"Photo.jpg", 3, 16, 2},  {"Photo.png", 2, 0, 0},
        // The best file decides, even when it does not decode.
        {"Broken", 2, 0, 0},     {"Broken", 1, 2, 1},
        {"Missing", 2, 0, 0},    {"", 2, 0, 0},            {"../Icon", 2, 0, 0},
    };
    for (const auto& c : cases) {
        auto image = Image::named(c.name, *bundle, c.scale);
        std::string what = std::string(c.name) + " at " + std::to_string(c.scale);
        if (c.pixelWidth == 0) {
            EXPECT_FALSE(image) << what;
            continue;
        }
        ASSERT_TRUE(image) << what;
        EXPECT_EQ(image->pixelWidth(), c.pixelWidth) << what;
        EXPECT_EQ(image->scale(), c.imageScale) << what;
        EXPECT_EQ(image->size().width, c.pixelWidth / c.imageScale) << what;
    }
}

TEST_F(ImageNamedTest, NoScaleMeansTheDevicesScale) {
    const double saved = Image::deviceScale();
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(Image::named("Icon", *bundle)->scale(), 2);
    Image::setDeviceScale(3);
    EXPECT_EQ(Image::named("Icon", *bundle)->scale(), 3);
    EXPECT_EQ(Image::named("Icon", *bundle, double(NAN))->scale(), 3);
    Image::setDeviceScale(2.5);  // no such screen: ignored
    EXPECT_EQ(Image::deviceScale(), 3);
    Image::setDeviceScale(saved);
}

}  // namespace
}  // namespace ox
