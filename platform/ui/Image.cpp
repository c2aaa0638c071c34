#include "platform/ui/Image.h"

// libjpeg's headers need size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <optional>
#include <cstring>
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

// libpng's low-level reader, for the one case its simplified one gets wrong.
// Errors jump back to the setjmp in readUntagged16, which holds no C++
// objects; the destructor frees libpng's state on every path.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    explicit PngReader(std::span<const std::uint8_t> input) : bytes(input) {
        png = png_create_read_struct(
            PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
            [](png_structp, png_const_charp) {});
        if (png) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

void pngReadBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (length > reader->bytes.size() - reader->at) png_error(png, "truncated");
    std::memcpy(out, reader->bytes.data() + reader->at, length);
    reader->at += length;
}

enum class Png16 { Decoded, Tagged, Failed };

// A 16-bit file without gAMA, sRGB or iCCP holds sRGB values like an 8-bit
// one: 8-bit pixels are its samples ÷ 257, rounded. The simplified reader
// takes such data for linear light instead and brightens it; tagged files it
// converts correctly, so those go back to it.
Png16 readUntagged16(PngReader& r, std::uint32_t width, std::uint32_t height, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return Png16::Failed;
    png_set_read_fn(r.png, &r, pngReadBytes);
    png_set_user_limits(r.png, Image::maxPixelDimension, Image::maxPixelDimension);
    png_read_info(r.png, r.info);
    if (png_get_valid(r.png, r.info, PNG_INFO_gAMA | PNG_INFO_sRGB | PNG_INFO_iCCP)) return Png16::Tagged;
    if (png_get_image_width(r.png, r.info) != width || png_get_image_height(r.png, r.info) != height)
        return Png16::Failed;
    png_set_expand(r.png);    // transparency chunk to alpha
    png_set_scale_16(r.png);  // rounds to nearest, not truncates
    png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    // `rows` was laid out for 8-bit RGBA: never write past it.
    if (png_get_rowbytes(r.png, r.info) != std::size_t{width} * 4) return Png16::Failed;
    png_read_image(r.png, rows);
    // As with the simplified reader, a file whose pixels are all there is
    // taken without its end chunk.
    return Png16::Decoded;
}

std::shared_ptr<const Image> decodePng(std::span<const std::uint8_t> bytes, double scale) {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return nullptr;
    // The header's claim is checked before the pixel buffer exists.
    if (!acceptableSize(png.image.width, png.image.height)) return nullptr;
    const bool sixteenBit = png.image.format & PNG_FORMAT_FLAG_LINEAR;
    png.image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(png.image));
    if (sixteenBit) {
        std::vector<png_bytep> rows(png.image.height);
        for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * png.image.width * 4;
        PngReader reader(bytes);
        if (!reader.info) return nullptr;
        switch (readUntagged16(reader, png.image.width, png.image.height, rows.data())) {
            case Png16::Decoded: return Image::withPixels(png.image.width, png.image.height, scale, std::move(pixels));
            case Png16::Failed: return nullptr;
            case Png16::Tagged: break;
        }
    }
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

// Warnings (level -1) that lose no pixel: stray bytes between segments
// (skipped whole), scan parameters a sequential file does not use, an
// unknown JFIF revision or colour transform code, a broken colour profile
// (not used here).
bool harmlessJpegWarning(int code) {
    return code == JWRN_EXTRANEOUS_DATA || code == JWRN_NOT_SEQUENTIAL || code == JWRN_JFIF_MAJOR ||
           code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC;
}

// The other warnings mean corrupt or missing data, which libjpeg would paint
// over with grey, or an inconsistent progression (the mark of a file made to
// repeat scans): once the header is read they end the decoding.
void jpegMessage(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    if (level >= 0) return;
    ++errors->manager.num_warnings;
    if (errors->warningsAreErrors && !harmlessJpegWarning(errors->manager.msg_code)) std::longjmp(errors->jump, 1);
}

// Every scan of a progressive image is a pass over all its coefficients. A
// real file needs a few dozen; one that repeats scans (each consistent on its
// own) would otherwise cost as many passes as it likes.
constexpr int maxJpegScans = 1000;

void jpegProgress(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->is_decompressor && info->input_scan_number > maxJpegScans)
        std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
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
    jpeg_progress_mgr progress{};
    JpegDecoder(std::span<const std::uint8_t> bytes) : source(bytes.data(), bytes.size()) {
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = jpegErrorExit;
        errors.manager.emit_message = jpegMessage;
        errors.manager.output_message = jpegNoOutput;
        progress.progress_monitor = jpegProgress;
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
    d.info.progress = &d.progress;
    // The EXIF segment, for the orientation; it is at most 64 KiB.
    jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

// The orientation tag (1 to 8) of the first EXIF segment; 1 (as stored) when
// there is none or it cannot be read.
int exifOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        static constexpr std::uint8_t exif[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof exif || std::memcmp(m->data, exif, sizeof exif))
            continue;
        // A TIFF header and its first directory, in either byte order.
        const std::uint8_t* tiff = m->data + sizeof exif;
        const std::size_t size = m->data_length - sizeof exif;
        if (size < 8 || !(tiff[0] == tiff[1] && (tiff[0] == 'I' || tiff[0] == 'M'))) return 1;
        const bool little = tiff[0] == 'I';
        auto get = [&](std::uint64_t at, int length) -> std::optional<std::uint32_t> {
            if (at + std::uint64_t(length) > size) return std::nullopt;
            std::uint32_t v = 0;
            for (int i = 0; i < length; ++i) v |= std::uint32_t(tiff[at + std::uint64_t(little ? i : length - 1 - i)]) << (8 * i);
            return v;
        };
        const auto directory = get(4, 4);
        const auto count = directory ? get(*directory, 2) : std::nullopt;
        if (get(2, 2) != 42u || !count) return 1;
        for (std::uint32_t i = 0; i < *count; ++i) {
            const std::uint64_t entry = std::uint64_t{*directory} + 2 + 12 * std::uint64_t{i};
            if (get(entry, 2) != 0x0112u) continue;
            // One SHORT, stored in the entry itself.
            const auto value = get(entry + 8, 2);
            if (get(entry + 2, 2) != 3u || get(entry + 4, 4) != 1u || !value || *value < 1 || *value > 8) return 1;
            return int(*value);
        }
        return 1;
    }
    return 1;
}

// Turns stored pixels into the picture as it is meant to be seen (EXIF
// orientations 2 to 8: mirrored, turned, or both); 5 to 8 swap the sides.
Bytes oriented(Bytes stored, std::uint32_t& width, std::uint32_t& height, int orientation) {
    using Pixel = std::array<std::uint8_t, 4>;
    const std::size_t w = width, h = height;
    auto at = [](Bytes& bytes, std::size_t index) { return reinterpret_cast<Pixel*>(bytes.data()) + index; };
    switch (orientation) {
        case 2:  // mirrored left to right
            for (std::size_t y = 0; y < h; ++y) std::reverse(at(stored, y * w), at(stored, y * w + w));
            return stored;
        case 3:  // turned half round
            std::reverse(at(stored, 0), at(stored, w * h));
            return stored;
        case 4:  // mirrored top to bottom
            for (std::size_t y = 0; y < h / 2; ++y) std::swap_ranges(at(stored, y * w), at(stored, y * w + w), at(stored, (h - 1 - y) * w));
            return stored;
        case 5:
        case 6:
        case 7:
        case 8: break;
        default: return stored;
    }
    // The stored pixel (sx, sy) lands at (x, y) in an image h wide and w high.
    Bytes out(stored.size());
    for (std::size_t sy = 0; sy < h; ++sy)
        for (std::size_t sx = 0; sx < w; ++sx) {
            const bool flipX = orientation == 6 || orientation == 7, flipY = orientation == 7 || orientation == 8;
            const std::size_t x = flipX ? h - 1 - sy : sy, y = flipY ? w - 1 - sx : sx;
            *at(out, y * h + x) = *at(stored, sy * w + sx);
        }
    std::swap(width, height);
    return out;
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
    std::uint32_t width = d.info.image_width, height = d.info.image_height;
    pixels = oriented(std::move(pixels), width, height, exifOrientation(d.info));
    return Image::withPixels(width, height, scale, std::move(pixels));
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
