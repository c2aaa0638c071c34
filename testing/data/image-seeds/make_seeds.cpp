// Writes the seed images for the image decoder's fuzz target into the
// directory given. Built by hand, not by the project:
//   g++ -std=c++20 make_seeds.cpp -o /tmp/make_seeds -lpng -ljpeg && /tmp/make_seeds .
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes png(std::uint32_t w, std::uint32_t h, std::uint32_t format, const Bytes& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

Bytes jpeg(std::uint32_t w, std::uint32_t h, int components, const Bytes& pixels, bool progressive, int restart) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = restart;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < h) {
        JSAMPROW row = const_cast<std::uint8_t*>(pixels.data()) + std::size_t(w) * components * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 37 ^ i >> 3);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ".";
    write(dir + "/rgba-3x2.png", png(3, 2, PNG_FORMAT_RGBA, pattern(3 * 2 * 4)));
    write(dir + "/grey-5x3.png", png(5, 3, PNG_FORMAT_GRAY, pattern(5 * 3)));
    write(dir + "/rgb-9x9.png", png(9, 9, PNG_FORMAT_RGB, pattern(9 * 9 * 3)));
    write(dir + "/baseline-16x8.jpg", jpeg(16, 8, 3, pattern(16 * 8 * 3), false, 0));
    write(dir + "/progressive-17x9.jpg", jpeg(17, 9, 3, pattern(17 * 9 * 3), true, 0));
    write(dir + "/grey-restarts-24x16.jpg", jpeg(24, 16, 1, pattern(24 * 16), false, 1));
    write(dir + "/cmyk-8x8.jpg", jpeg(8, 8, 4, pattern(8 * 8 * 4), false, 0));
    return 0;
}
