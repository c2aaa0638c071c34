#include "platform/ui/ViewRenderer.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace ox {
namespace {

ErrorRef rendererError(std::int64_t code, std::string description, std::optional<std::filesystem::path> path = {}) {
    Dictionary info;
    info.emplace(std::string(NSLocalizedDescriptionKey), std::move(description));
    if (path) info.emplace(std::string(NSFilePathErrorKey), path->string());
    return Error::make(std::string(ViewRendererErrorDomain), code, std::move(info));
}

// A rectangle of whole pixels of the image: [x0, x1) × [y0, y1).
struct PixelRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    std::uint64_t area() const { return empty() ? 0 : std::uint64_t{x1 - x0} * (y1 - y0); }
    void unite(const PixelRect& o) {
        if (o.empty()) return;
        if (empty()) {
            *this = o;
            return;
        }
        x0 = std::min(x0, o.x0), y0 = std::min(y0, o.y0), x1 = std::max(x1, o.x1), y1 = std::max(y1, o.y1);
    }
};

// The pixels whose centres lie in a rectangle given in points, within an
// image of width × height pixels.
PixelRect pixelsOf(double x0, double y0, double x1, double y1, double scale, std::uint32_t width,
                   std::uint32_t height) {
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return {};
    auto first = [&](double v, std::uint32_t limit) {
        return static_cast<std::uint32_t>(std::clamp(std::ceil(v * scale - 0.5), 0.0, double(limit)));
    };
    return {first(std::min(x0, x1), width), first(std::min(y0, y1), height), first(std::max(x0, x1), width),
            first(std::max(y0, y1), height)};
}

// Premultiplied RGBA in floating point, covering `area` of the image.
struct Canvas {
    PixelRect area;
    std::vector<float> px;

    explicit Canvas(PixelRect covered) : area(covered), px(covered.area() * 4, 0.0f) {}

    float* row(std::uint32_t y, std::uint32_t x) {
        return px.data() + ((std::size_t{y} - area.y0) * (area.x1 - area.x0) + (x - area.x0)) * 4;
    }

    // Source-over of `rgba` (straight, alpha already times the opacity) on
    // the pixels of `r` this canvas holds.
    void fill(PixelRect r, const float rgba[4]) {
        r = {std::max(r.x0, area.x0), std::max(r.y0, area.y0), std::min(r.x1, area.x1), std::min(r.y1, area.y1)};
        if (r.empty()) return;
        const float a = rgba[3], keep = 1 - a;
        const float red = rgba[0] * a, green = rgba[1] * a, blue = rgba[2] * a;
        for (std::uint32_t j = r.y0; j < r.y1; ++j) {
            float* p = row(j, r.x0);
            for (std::uint32_t i = r.x0; i < r.x1; ++i, p += 4) {
                p[0] = red + p[0] * keep;
                p[1] = green + p[1] * keep;
                p[2] = blue + p[2] * keep;
                p[3] = a + p[3] * keep;
            }
        }
    }

    // Source-over of a layer (premultiplied) at `opacity`; the layer lies
    // within this canvas.
    void composite(Canvas& layer, float opacity) {
        const PixelRect& r = layer.area;
        for (std::uint32_t j = r.y0; j < r.y1; ++j) {
            float* p = row(j, r.x0);
            const float* q = layer.row(j, r.x0);
            for (std::uint32_t i = r.x0; i < r.x1; ++i, p += 4, q += 4) {
                const float keep = 1 - q[3] * opacity;
                for (int c = 0; c < 4; ++c) p[c] = q[c] * opacity + p[c] * keep;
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

// What drawing the tree takes, measured before any pixel is drawn: the
// pixels each view fills, the extent of each group drawn offscreen (a view
// with alpha below 1 whose subviews draw something) and the layer pixels
// alive at once.
struct Plan {
    const RenderOptions& options;
    View::TimePoint time;
    double scale;
    std::uint32_t width, height;
    std::unordered_map<const View*, PixelRect> groups;
    std::uint64_t work = 0;
    std::uint64_t layerPixels = 0;  // the most alive at once

    // The view's own rectangle and colour, when it draws one.
    bool own(const View& view, Point origin, PixelRect& rect, float rgba[4]) const {
        const auto& color = view.backgroundColor();
        if (!color || !components(*color, options.traits, rgba) || !(rgba[3] > 0)) return false;
        const Size size = view.presentationFrame(time).size;
        rect = pixelsOf(origin.x, origin.y, origin.x + size.width, origin.y + size.height, scale, width, height);
        return !rect.empty();
    }

    // The pixels the subtree draws on; `layers` gets the most layer pixels
    // it keeps alive at once.
    PixelRect measure(const View& view, Point origin, std::uint64_t& layers) {
        layers = 0;
        if (view.isHidden() || !(view.presentationAlpha(time) > 0)) return {};
        PixelRect extent, children;
        float rgba[4];
        if (own(view, origin, extent, rgba)) work += extent.area();
        for (const auto& subview : view.subviews()) {
            const Point at = subview->presentationFrame(time).origin;
            std::uint64_t inner = 0;
            children.unite(measure(*subview, {origin.x + at.x, origin.y + at.y}, inner));
            layers = std::max(layers, inner);
        }
        extent.unite(children);
        if (view.presentationAlpha(time) < 1 && !children.empty()) {
            groups.emplace(&view, extent);
            work += 2 * extent.area();  // cleared, then blended
            layers += extent.area();
        }
        return extent;
    }
};

// Draws the subtree at full opacity, except that a view with alpha below 1
// draws itself and its subviews into a layer first, then blends that: where
// its subviews overlap its background (or each other) they cover it as they
// would on an opaque view, and the whole fades as one.
void draw(Canvas& canvas, const View& view, Point origin, const Plan& plan) {
    if (view.isHidden()) return;
    const double alpha = view.presentationAlpha(plan.time);
    if (!(alpha > 0)) return;
    if (auto group = plan.groups.find(&view); group != plan.groups.end()) {
        Canvas layer(group->second);
        PixelRect rect;
        float rgba[4];
        if (plan.own(view, origin, rect, rgba)) layer.fill(rect, rgba);
        for (const auto& subview : view.subviews()) {
            const Point at = subview->presentationFrame(plan.time).origin;
            draw(layer, *subview, {origin.x + at.x, origin.y + at.y}, plan);
        }
        canvas.composite(layer, static_cast<float>(alpha));
        return;
    }
    PixelRect rect;
    float rgba[4];
    if (plan.own(view, origin, rect, rgba)) {
        rgba[3] *= static_cast<float>(alpha);  // nothing under it in its own tree: the same as a group
        canvas.fill(rect, rgba);
    }
    for (const auto& subview : view.subviews()) {
        const Point at = subview->presentationFrame(plan.time).origin;
        draw(canvas, *subview, {origin.x + at.x, origin.y + at.y}, plan);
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
    Plan plan{options, time, scale, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}, 0, 0};
    plan.measure(root, {0, 0}, plan.layerPixels);
    if (plan.layerPixels > maxLayerPixels) {
        if (error)
            *error = rendererError(ViewRendererTooComplex,
                                   "Cannot render: translucent views with subviews, nested, need " +
                                       std::to_string(plan.layerPixels) +
                                       " pixels of offscreen layers at once, more than the limit of " +
                                       std::to_string(maxLayerPixels) + ".");
        return nullptr;
    }
    if (options.maxWork && plan.work > *options.maxWork) {
        if (error)
            *error = rendererError(ViewRendererTooComplex,
                                   "Cannot render: drawing these views would take " + std::to_string(plan.work) +
                                       " pixel operations (each view's pixels, twice for a translucent group), "
                                       "more than the limit of " +
                                       std::to_string(*options.maxWork) + "; use fewer or smaller views, or a "
                                       "smaller size or scale.");
        return nullptr;
    }
    Canvas canvas(PixelRect{0, 0, plan.width, plan.height});
    if (options.background) {
        float rgba[4];
        if (components(*options.background, options.traits, rgba))
            canvas.fill(pixelsOf(0, 0, size.width, size.height, scale, plan.width, plan.height), rgba);
    }
    draw(canvas, root, {0, 0}, plan);

    Bytes rgba(canvas.px.size());
    for (std::size_t i = 0; i < canvas.px.size(); i += 4) {
        const float a = canvas.px[i + 3];
        auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
        rgba[i + 3] = byte(a);
        for (int c = 0; c < 3; ++c) rgba[i + c] = a > 0 ? byte(canvas.px[i + c] / a) : 0;
    }
    return Image::withPixels(plan.width, plan.height, scale, std::move(rgba));
}

std::optional<Bytes> ViewRenderer::pngData(const Image& image, ErrorRef* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.pixelWidth();
    png.height = image.pixelHeight();
    png.format = PNG_FORMAT_RGBA;
    // Room for the largest PNG these pixels can make, so they are compressed
    // once. Left uninitialised: the pages past what is written are never
    // touched, and only the PNG itself is copied out.
    png_alloc_size_t length = PNG_IMAGE_PNG_SIZE_MAX(png);
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length]);
    const bool ok = png_image_write_to_memory(&png, buffer.get(), &length, 0, image.pixels().data(), 0, nullptr);
    Bytes out;
    if (ok) out.assign(buffer.get(), buffer.get() + length);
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
