#pragma once
// Draws a view tree into RGBA pixels, so that a person (or a test) can see
// what the model holds. Each visible view is a solid rectangle of its
// background color, drawn with its presentation alpha; a hidden view hides
// its subtree. A view with alpha below 1 whose subviews draw something is
// drawn as one group, as the phone does: itself and its subviews at full
// opacity into an offscreen layer, then the layer blended at its alpha, so
// a fading view does not show what is behind it through its subviews. Views
// are drawn back to front with source-over compositing in floating point,
// so the result only rounds once, at the end. The root view is drawn at (0, 0) whatever its
// frame's origin; nothing is clipped to a superview. A pixel belongs to a
// rectangle when its centre does. Pattern colors are not drawn. A hidden root
// draws nothing: a new Window stays hidden until makeKeyAndVisible().
//
//   ox::RenderOptions options;
//   options.scale = 2;
//   ox::ErrorRef error;
//   auto image = ox::ViewRenderer::render(*window, options, &error);
//   if (image && ox::ViewRenderer::writePNG(*image, "launch.png", &error)) ...
//
// Sizes: the canvas is the options' size or else the root's bounds, times the
// scale, rounded; it must come to 1 to maxPixelDimension pixels a side and at
// most maxPixels pixels, else render gives nullptr and a
// ViewRendererErrorDomain record (ViewRendererInvalidSize) before allocating.
// The work is measured before anything is drawn, too: the pixels each view
// covers, plus twice each group's extent (cleared, then blended). Past
// options.maxWork, or when nested groups would keep more than
// maxLayerPixels layer pixels alive at once, render gives nullptr and
// ViewRendererTooComplex ("Cannot render: drawing these views would take N
// pixel operations …, more than the limit of M; …" or "Cannot render:
// translucent views with subviews, nested, need N pixels of offscreen layers
// at once, more than the limit of M.").
//
// Threading: render on the main thread (it reads views); writePNG and pngData
// from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/Image.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/View.h"

namespace ox {

inline constexpr std::string_view ViewRendererErrorDomain = "ViewRendererErrorDomain";
inline constexpr std::int64_t ViewRendererInvalidSize = 1;
inline constexpr std::int64_t ViewRendererEncodingFailed = 2;
inline constexpr std::int64_t ViewRendererWriteFailed = 3;
inline constexpr std::int64_t ViewRendererTooComplex = 4;

struct RenderOptions {
    std::optional<Size> size;                      // points; the root's bounds when absent
    double scale = 1;                              // pixels per point
    std::optional<View::TimePoint> time;           // now on View::animationClock() when absent
    std::optional<Color> background;               // under everything; transparent when absent
    TraitCollection traits;                        // resolves dynamic colors
    std::optional<std::uint64_t> maxWork;          // pixel operations; no limit when absent
};

class ViewRenderer {
public:
    static constexpr std::uint32_t maxPixelDimension = 8192;
    static constexpr std::uint64_t maxPixels = std::uint64_t{16} << 20;
    static constexpr std::uint64_t maxLayerPixels = maxPixels;

    static std::shared_ptr<const Image> render(const View& root, const RenderOptions& options = {},
                                               ErrorRef* error = nullptr);
    // The image as PNG (8-bit RGBA).
    static std::optional<Bytes> pngData(const Image& image, ErrorRef* error = nullptr);
    // Writes a new file beside `path` and renames it over `path` once complete.
    static bool writePNG(const Image& image, const std::filesystem::path& path, ErrorRef* error = nullptr);
};

}  // namespace ox
