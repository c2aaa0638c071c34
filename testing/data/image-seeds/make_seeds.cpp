// Writes the seed images for the image decoder's fuzz target into the
// directory given. Built by hand from the repository's root, not by the project:
//   g++ -std=c++20 -I. testing/data/image-seeds/make_seeds.cpp -o /tmp/make_seeds -lpng -ljpeg
//   /tmp/make_seeds testing/data/image-seeds
#include <fstream>
#include <string>

#include "testing/EncodeJpeg.h"
#include "testing/EncodePng.h"

namespace {

using ox::Bytes;
using ox::testing::encodeJpeg;
using ox::testing::encodePng;

void write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 37 ^ i >> 3);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    write(dir + "/rgba-3x2.png", encodePng(3, 2, pattern(3 * 2 * 4)));
    write(dir + "/grey-5x3.png", encodePng(5, 3, pattern(5 * 3), PNG_FORMAT_GRAY));
    write(dir + "/rgb-9x9.png", encodePng(9, 9, pattern(9 * 9 * 3), PNG_FORMAT_RGB));
    write(dir + "/baseline-16x8.jpg", encodeJpeg(16, 8, pattern(16 * 8 * 3), 3, {.quality = 75}));
    write(dir + "/progressive-17x9.jpg", encodeJpeg(17, 9, pattern(17 * 9 * 3), 3, {.quality = 75, .progressive = true}));
    write(dir + "/grey-restarts-24x16.jpg", encodeJpeg(24, 16, pattern(24 * 16), 1, {.quality = 75, .restartRows = 1}));
    write(dir + "/cmyk-8x8.jpg", encodeJpeg(8, 8, pattern(8 * 8 * 4), 4, {.quality = 75}));
    return 0;
}
