#pragma once
// Encodes 8-bit pixels (rows top to bottom; 3 bytes RGB, 1 byte grey or 4
// bytes CMYK per pixel) as a JPEG file in memory, for tests and benchmarks that need images to
// load. Links against libjpeg.
//
//   ox::Bytes jpeg = ox::testing::encodeJpeg(16, 8, rgb, 3);
//
// Threading: any thread.

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/core/Value.h"

namespace ox::testing {

struct JpegOptions {
    int quality = 100;
    bool progressive = false;
    int restartRows = 0;  // a restart marker every this many rows of blocks; 0: none
    std::vector<jpeg_scan_info> scans = {};  // a progression of one's own (progressive); empty: libjpeg's
};

// components: 3 (RGB), 1 (grey) or 4 (CMYK, stored as given with the Adobe
// marker, so 255 means no ink). libjpeg's default error handler ends the
// program, which is enough for inputs a test makes itself.
inline Bytes encodeJpeg(std::uint32_t width, std::uint32_t height, const Bytes& pixels, int components,
                        JpegOptions options = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.progressive) jpeg_simple_progression(&info);
    if (!options.scans.empty()) {
        info.scan_info = options.scans.data();
        info.num_scans = int(options.scans.size());
    }
    info.restart_in_rows = options.restartRows;
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t{width} * std::size_t(components);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(pixels.data()) + stride * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

}  // namespace ox::testing
