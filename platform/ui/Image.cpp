#include "platform/ui/Image.h"

// libjpeg's headers need size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <string>

#include "platform/bundle/Bundle.h"
#include "platform/core/RegularFile.h"

namespace ox {
namespace {

bool acceptableSize(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= Image::maxPixelDimension && height <= Image::maxPixelDimension &&
           width * height * 4 <= Image::maxPixelBytes;
}

bool acceptableScale(double scale) { return std::isfinite(scale) && scale > 0; }

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> jpegSignature{0xFF, 0xD8, 0xFF};  // start of image, then a marker

// Frees libpng's decoder state on every path out.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

std::shared_ptr<const Image> decodePng(std::span<const std::uint8_t> bytes, double scale) {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return nullptr;
    // The header's claim is checked before the pixel buffer exists.
    if (!acceptableSize(png.image.width, png.image.height)) return nullptr;
    png.image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, pixels.data(), 0, nullptr)) return nullptr;
    return Image::withPixels(png.image.width, png.image.height, scale, std::move(pixels));
}

// libjpeg reports errors by calling error_exit, which must not return. It
// jumps back to the setjmp in jpegHeader or jpegPixels: those hold no C++
// objects, so the jump only leaves libjpeg's own C frames. The decoder's state
// lives in JpegDecoder, whose destructor frees it on every path.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool warningsAreErrors;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Warnings (level -1) mean corrupt or missing data, which libjpeg would paint
// over with grey: once the header is read they end the decoding.
void jpegMessage(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (level >= 0) return;
    ++errors->manager.num_warnings;
    if (errors->warningsAreErrors) std::longjmp(errors->jump, 1);
}

void jpegNoOutput(j_common_ptr) {}

// Reads from memory like jpeg_mem_src, but meets the end of the bytes with an
// end marker and no warning, noting that it did. libjpeg reads a little ahead,
// so a file whose only missing part is its end marker still decodes; data that
// is really needed past the end makes the decoder warn that it hit a marker.
struct JpegSource {
    jpeg_source_mgr manager{};
    bool endSupplied = false;

    static constexpr JOCTET endMarker[2] = {0xFF, JPEG_EOI};

    JpegSource(const std::uint8_t* data, std::size_t size) {
        manager.next_input_byte = data;
        manager.bytes_in_buffer = size;
        manager.init_source = [](j_decompress_ptr) {};
        manager.fill_input_buffer = [](j_decompress_ptr info) -> boolean {
            auto* source = reinterpret_cast<JpegSource*>(info->src);
            source->endSupplied = true;
            source->manager.next_input_byte = endMarker;
            source->manager.bytes_in_buffer = sizeof endMarker;
            return TRUE;
        };
        manager.skip_input_data = [](j_decompress_ptr info, long count) {
            if (count <= 0) return;
            auto* source = reinterpret_cast<JpegSource*>(info->src);
            if (std::size_t(count) > source->manager.bytes_in_buffer) {
                source->manager.fill_input_buffer(info);
                return;
            }
            source->manager.next_input_byte += count;
            source->manager.bytes_in_buffer -= std::size_t(count);
        };
        manager.resync_to_restart = jpeg_resync_to_restart;
        manager.term_source = [](j_decompress_ptr) {};
    }
};

struct JpegDecoder {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegSource source;
    JpegDecoder(std::span<const std::uint8_t> bytes) : source(bytes.data(), bytes.size()) {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jpegErrorExit;
        errors.manager.emit_message = jpegMessage;
        errors.manager.output_message = jpegNoOutput;
    }
    // Safe before creation too: destroying frees nothing while info.mem is null.
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;
};

// Reads up to the frame header; false on any error.
bool jpegHeader(JpegDecoder& d) {
    if (setjmp(d.errors.jump)) return false;
    jpeg_create_decompress(&d.info);
    // The pixel limit bounds libjpeg's own buffers too (a progressive image
    // keeps every coefficient); beyond it libjpeg fails instead of allocating.
    d.info.mem->max_memory_to_use = long(Image::maxPixelBytes) * 2;
    d.info.src = &d.source.manager;
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

// Four-channel JPEG holds CMYK (YCCK is turned into it by libjpeg). Files
// carrying the Adobe marker, as nearly all do, store the channels inverted
// (255 means no ink).
void cmykRowToRGBA(std::uint8_t* row, std::size_t width, bool inverted) {
    for (std::size_t i = 0; i < width; ++i) {
        std::uint8_t* p = row + i * 4;
        unsigned k = inverted ? p[3] : 255u - p[3];
        for (int c = 0; c < 3; ++c) {
            unsigned ink = inverted ? p[c] : 255u - p[c];
            p[c] = std::uint8_t((ink * k + 127) / 255);
        }
        p[3] = 255;
    }
}

// Decodes every row into `out` (width × height × 4 bytes); false on any error
// or corrupt-data warning.
bool jpegPixels(JpegDecoder& d, std::uint8_t* out) {
    if (setjmp(d.errors.jump)) return false;
    d.errors.warningsAreErrors = true;
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!jpeg_start_decompress(&d.info)) return false;
    const std::size_t stride = std::size_t{d.info.output_width} * 4;
    // `out` was sized from the header: never write past it.
    if (d.info.output_components != 4 || d.info.output_width != d.info.image_width ||
        d.info.output_height != d.info.image_height)
        return false;
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = out + stride * d.info.output_scanline;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) return false;
        if (cmyk) cmykRowToRGBA(row, d.info.output_width, d.info.saw_Adobe_marker);
    }
    // Every pixel is there; what follows the last row (the end marker) is not
    // needed, as for PNG. An image in several scans (progressive) was read
    // whole before the first row: one cut between two scans decodes without a
    // warning but lacks detail, so it must have reached its own end marker.
    return !(d.source.endSupplied && jpeg_has_multiple_scans(&d.info));
}

std::shared_ptr<const Image> decodeJpeg(std::span<const std::uint8_t> bytes, double scale) {
    JpegDecoder d(bytes);
    if (!jpegHeader(d)) return nullptr;
    // The header's claim is checked before any pixel memory exists: only
    // jpeg_start_decompress allocates for the image's size.
    if (!acceptableSize(d.info.image_width, d.info.image_height)) return nullptr;
    Bytes pixels(std::size_t{d.info.image_width} * d.info.image_height * 4);
    if (!jpegPixels(d, pixels.data())) return nullptr;
    return Image::withPixels(d.info.image_width, d.info.image_height, scale, std::move(pixels));
}

std::atomic<double> deviceScaleSetting{2};

}  // namespace

std::shared_ptr<const Image> Image::withData(std::span<const std::uint8_t> bytes, double scale) {
    if (!acceptableScale(scale)) return nullptr;
    if (startsWith(bytes, pngSignature)) return decodePng(bytes, scale);
    if (startsWith(bytes, jpegSignature)) return decodeJpeg(bytes, scale);
    return nullptr;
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

double Image::deviceScale() { return deviceScaleSetting.load(std::memory_order_relaxed); }

void Image::setDeviceScale(double scale) {
    if (scale == 1 || scale == 2 || scale == 3) deviceScaleSetting.store(scale, std::memory_order_relaxed);
}

std::vector<std::string> Image::candidateFileNames(std::string_view name, double scale) {
    std::vector<std::string> out;
    if (name.empty()) return out;
    std::string_view stem = name, type;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && name.find('/', dot) == name.npos) {
        std::string_view extension = name.substr(dot + 1);
        for (std::string_view known : {"png", "jpg", "jpeg", "PNG", "JPG", "JPEG"})
            if (extension == known) {
                stem = name.substr(0, dot);
                type = extension;
            }
    }
    std::vector<std::string_view> types;
    if (type.empty())
        types = {"png", "jpg", "jpeg"};
    else
        types = {type};
    // A name that states its scale is taken as it is.
    if (scaleForFileName(std::string(stem) + ".png") != 1) {
        for (auto t : types) out.push_back(std::string(stem) + "." + std::string(t));
        return out;
    }
    // The requested scale first, then the larger ones (sharper when drawn
    // smaller), then the smaller ones; 1 is the file without a suffix.
    int wanted = scale >= 2.5 ? 3 : scale >= 1.5 ? 2 : 1;
    std::vector<int> scales{wanted};
    for (int s = wanted + 1; s <= 3; ++s) scales.push_back(s);
    for (int s = wanted - 1; s >= 1; --s) scales.push_back(s);
    for (int s : scales) {
        std::string suffix = s == 1 ? "" : "@" + std::to_string(s) + "x";
        for (auto t : types) out.push_back(std::string(stem) + suffix + "." + std::string(t));
    }
    return out;
}

std::shared_ptr<const Image> Image::named(std::string_view name, const Bundle& bundle, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = deviceScale();
    for (const std::string& file : candidateFileNames(name, scale)) {
        auto dot = file.rfind('.');
        std::optional<std::filesystem::path> path =
            bundle.pathForResource(std::string_view(file).substr(0, dot), std::string_view(file).substr(dot + 1));
        // The best file found decides: a broken one is not silently replaced.
        if (path) return withContentsOfFile(*path);
    }
    return nullptr;
}

std::shared_ptr<const Image> Image::named(std::string_view name) { return named(name, *Bundle::main(), 0); }

}  // namespace ox
