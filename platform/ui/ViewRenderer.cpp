#include "platform/ui/ViewRenderer.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ox {
namespace {

ErrorRef rendererError(std::int64_t code, std::string description, std::optional<std::filesystem::path> path = {}) {
    Dictionary info;
    info.emplace(std::string(NSLocalizedDescriptionKey), std::move(description));
    if (path) info.emplace(std::string(NSFilePathErrorKey), path->string());
    return Error::make(std::string(ViewRendererErrorDomain), code, std::move(info));
}

// Premultiplied RGBA in floating point.
struct Canvas {
    std::uint32_t width, height;
    double scale;
    std::vector<float> px;

    // Source-over of `rgba` (straight, alpha already times the opacity) on the
    // pixels whose centres lie in the rectangle (in points).
    void fill(double x0, double y0, double x1, double y1, const float rgba[4]) {
        if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return;
        auto first = [&](double v, std::uint32_t limit) {
            return static_cast<std::uint32_t>(std::clamp(std::ceil(v * scale - 0.5), 0.0, double(limit)));
        };
        const std::uint32_t i0 = first(std::min(x0, x1), width), i1 = first(std::max(x0, x1), width);
        const std::uint32_t j0 = first(std::min(y0, y1), height), j1 = first(std::max(y0, y1), height);
        const float a = rgba[3], keep = 1 - a;
        const float r = rgba[0] * a, g = rgba[1] * a, b = rgba[2] * a;
        for (std::uint32_t j = j0; j < j1; ++j) {
            float* p = px.data() + (std::size_t{j} * width + i0) * 4;
            for (std::uint32_t i = i0; i < i1; ++i, p += 4) {
                p[0] = r + p[0] * keep;
                p[1] = g + p[1] * keep;
                p[2] = b + p[2] * keep;
                p[3] = a + p[3] * keep;
            }
        }
    }
};

// Straight RGBA of a color, or false for one that has no components to draw.
bool components(const Color& color, const TraitCollection& traits, float out[4]) {
    const DrawingColor drawing = color.resolvedColor(traits).drawingColor();
    const auto& c = drawing.components;
    auto unit = [](double v) { return static_cast<float>(std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0)); };
    if (drawing.space == ColorSpaceModel::RGB && c.size() == 4) {
        for (int i = 0; i < 4; ++i) out[i] = unit(c[i]);
        return true;
    }
    if (drawing.space == ColorSpaceModel::Monochrome && c.size() == 2) {
        out[0] = out[1] = out[2] = unit(c[0]);
        out[3] = unit(c[1]);
        return true;
    }
    return false;
}

void draw(Canvas& canvas, const View& view, Point origin, double opacity, const RenderOptions& options,
          View::TimePoint time) {
    if (view.isHidden()) return;
    opacity *= view.presentationAlpha(time);
    if (!(opacity > 0)) return;
    const Size size = view.presentationFrame(time).size;
    if (const auto& color = view.backgroundColor()) {
        float rgba[4];
        if (components(*color, options.traits, rgba)) {
            rgba[3] *= static_cast<float>(opacity);
            if (rgba[3] > 0) canvas.fill(origin.x, origin.y, origin.x + size.width, origin.y + size.height, rgba);
        }
    }
    for (const auto& subview : view.subviews()) {
        const Point at = subview->presentationFrame(time).origin;
        draw(canvas, *subview, {origin.x + at.x, origin.y + at.y}, opacity, options, time);
    }
}

}  // namespace

std::shared_ptr<const Image> ViewRenderer::render(const View& root, const RenderOptions& options, ErrorRef* error) {
    const View::TimePoint time = options.time ? *options.time : View::animationClock()->now();
    const Size size = options.size ? *options.size : root.presentationFrame(time).size;
    const double scale = options.scale;
    const double w = std::round(size.width * scale), h = std::round(size.height * scale);
    if (!(std::isfinite(scale) && scale > 0) || !(w >= 1 && h >= 1 && w <= maxPixelDimension && h <= maxPixelDimension) ||
        w * h > double(maxPixels)) {
        if (error) {
            std::ostringstream text;
            text << "Cannot render " << size.width << " x " << size.height << " points at scale " << scale
                 << ": the image must be 1 to " << maxPixelDimension << " pixels a side and at most " << maxPixels
                 << " pixels.";
            *error = rendererError(ViewRendererInvalidSize, text.str());
        }
        return nullptr;
    }
    Canvas canvas{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), scale, {}};
    canvas.px.assign(std::size_t{canvas.width} * canvas.height * 4, 0.0f);
    if (options.background) {
        float rgba[4];
        if (components(*options.background, options.traits, rgba)) canvas.fill(0, 0, size.width, size.height, rgba);
    }
    draw(canvas, root, {0, 0}, 1, options, time);

    Bytes rgba(canvas.px.size());
    for (std::size_t i = 0; i < canvas.px.size(); i += 4) {
        const float a = canvas.px[i + 3];
        auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
        rgba[i + 3] = byte(a);
        for (int c = 0; c < 3; ++c) rgba[i + c] = a > 0 ? byte(canvas.px[i + c] / a) : 0;
    }
    return Image::withPixels(canvas.width, canvas.height, scale, std::move(rgba));
}

std::optional<Bytes> ViewRenderer::pngData(const Image& image, ErrorRef* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.pixelWidth();
    png.height = image.pixelHeight();
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t length = 0;
    bool ok = png_image_write_to_memory(&png, nullptr, &length, 0, image.pixels().data(), 0, nullptr);
    Bytes out;
    if (ok) {
        out.resize(length);
        ok = png_image_write_to_memory(&png, out.data(), &length, 0, image.pixels().data(), 0, nullptr);
        out.resize(length);
    }
    const std::string message = png.message;
    png_image_free(&png);
    if (!ok) {
        if (error) *error = rendererError(ViewRendererEncodingFailed, "The image could not be encoded: " + message);
        return std::nullopt;
    }
    return out;
}

bool ViewRenderer::writePNG(const Image& image, const std::filesystem::path& path, ErrorRef* error) {
    std::optional<Bytes> data = pngData(image, error);
    if (!data) return false;
    const std::filesystem::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        if (error) *error = rendererError(ViewRendererWriteFailed, path.string() + ": " + why, path);
        return false;
    };
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) return fail(std::strerror(errno));
        file.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
        file.close();
        if (!file) return fail("the file could not be written");
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return fail(ec.message());
    return true;
}

}  // namespace ox
