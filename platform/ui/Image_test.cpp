#include "platform/ui/Image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>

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

}  // namespace
}  // namespace ox
