/*
 * Checks ViewRenderer::render against pixels worked out by hand: each test builds a small view
 * tree with box(), renders it, reads single pixels with at() and compares them to expected 8-bit
 * RGBA values. The AnimationClockTest fixture supplies now() and advance(), so presentation values
 * at a given time are fixed. Other tests check the size and work limits through their error codes
 * and message text, and that a written PNG reads back to the same pixels.
 */
#include "platform/ui/ViewRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>

#include "testing/AnimationClock.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

using namespace std::chrono_literals;
using Pixel = std::array<int, 4>;

// Rows are packed at 4 bytes per pixel, so pixel (x, y) starts at byte (y × width + x) × 4; for
// (3, 3) in a 10-wide image that is 132. Nothing checks bounds, so x and y must lie inside the
// image.
Pixel at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels().data() + (std::size_t{y} * image.pixelWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// With no color the view draws nothing of its own, so it serves as a plain container or group.
std::shared_ptr<View> box(Rect frame, std::optional<Color> color, double alpha = 1) {
    auto v = std::make_shared<View>(frame);
    v->setBackgroundColor(std::move(color));
    v->setAlpha(alpha);
    return v;
}

class ViewRendererTest : public testing::AnimationClockTest {};

TEST_F(ViewRendererTest, CompositesColorsWithNestedAlphaOverTheBackground) {
    auto root = box({{50, 50}, {10, 10}}, std::nullopt);  // drawn at (0, 0) all the same
    root->addSubview(box({{2, 2}, {4, 4}}, Color::rgb(1, 0, 0, 0.5)));
    // The group has no color and alpha 0.5, so the half-opaque blue inside it lands at 0.25: at
    // (6, 6) red and green become 255 × 0.75 = 191.25, which rounds to 191.
    auto group = box({{5, 5}, {5, 5}}, std::nullopt, 0.5);
    group->addSubview(box({{0, 0}, {2, 2}}, Color::rgb(0, 0, 1, 0.5)));
    // Placed in the group, this covers root pixels 5 to 7, so green at (7, 7) would mean the
    // hidden subtree was drawn.
    auto hidden = box({{0, 0}, {3, 3}}, Color::rgb(0, 1, 0, 1));
    hidden->setHidden(true);
    hidden->addSubview(box({{0, 0}, {1, 1}}, Color::rgb(0, 1, 0, 1)));
    group->addSubview(hidden);
    root->addSubview(group);

    RenderOptions options;
    options.background = Color::white(1, 1);
    ErrorRef error;
    auto image = ViewRenderer::render(*root, options, &error);
    ASSERT_TRUE(image) << (error ? error->description() : "");
    EXPECT_EQ(image->pixelWidth(), 10u);
    EXPECT_EQ(image->pixelHeight(), 10u);
    EXPECT_EQ(at(*image, 0, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(at(*image, 3, 3), (Pixel{255, 128, 128, 255}));  // red at 0.5 over white: 127.5 rounds up
    EXPECT_EQ(at(*image, 6, 6), (Pixel{191, 191, 255, 255}));  // blue at 0.5 × 0.5
    EXPECT_EQ(at(*image, 7, 7), (Pixel{255, 255, 255, 255}));  // hidden subtree: nothing
    EXPECT_EQ(at(*image, 6, 2), (Pixel{255, 255, 255, 255}));  // right of the red box's last column
    // Rounded only at the end: red 255 × 0.75 ≈ 191, green 127.5 × 0.75 = 95.6 gives 96, blue
    // 127.5 × 0.75 + 255 × 0.25 = 159.4 gives 159.
    EXPECT_EQ(at(*image, 5, 5), (Pixel{191, 96, 159, 255}));  // blue at 0.25 over red over white
}

TEST_F(ViewRendererTest, TransparentCanvasKeepsStraightColorAndScaleCountsCentres) {
    auto root = box({{0, 0}, {4, 4}}, std::nullopt);
    // At scale 2 this box spans pixels 2 to 4.6 across and 2 to 4 down, so columns 2 to 4 and rows
    // 2 to 3 are covered: column 4's centre 4.5 is inside 4.6, row 4's centre 4.5 is past 4.
    root->addSubview(box({{1, 1}, {1.3, 1}}, Color::rgb(1, 0, 0, 0.5)));
    RenderOptions options;
    options.scale = 2;
    auto image = ViewRenderer::render(*root, options);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 8u);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(at(*image, 1, 2), (Pixel{0, 0, 0, 0}));
    // With no background the pixel keeps straight color, full red with alpha 128, not red scaled
    // down by its alpha.
    EXPECT_EQ(at(*image, 2, 2), (Pixel{255, 0, 0, 128}));
    EXPECT_EQ(at(*image, 4, 3), (Pixel{255, 0, 0, 128}));  // centre 4.5 < 2.3 × 2
    EXPECT_EQ(at(*image, 5, 3), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(at(*image, 2, 4), (Pixel{0, 0, 0, 0}));
}

TEST_F(ViewRendererTest, DrawsThePresentationAtTheGivenTime) {
    auto root = box({{0, 0}, {2, 2}}, Color::white(0, 1));
    View::animate(1.0, ViewAnimationCurve::Linear, [&] { root->setAlpha(0); });
    RenderOptions options;
    options.background = Color::white(1, 1);
    // Black fading from alpha 1 to 0 linearly over 1 s, over white: at 250 ms alpha is 0.75,
    // leaving 255 × 0.25 = 63.75, shown as 64.
    const auto start = now();
    options.time = start + 250ms;
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{64, 64, 64, 255}));  // 0.25 white
    options.time = start + 1s;
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{255, 255, 255, 255}));
    options.time.reset();  // now on the animation clock
    // Without a time the clock's now is used: at the start alpha is still 1, and after 500 ms
    // alpha 0.5 gives 127.5, shown as 128.
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{0, 0, 0, 255}));
    advance(500ms);
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{128, 128, 128, 255}));
}

TEST_F(ViewRendererTest, TranslucentViewsWithSubviewsFadeAsOneGroup) {
    // A launch screen mid-fade: nothing of the black behind it shows through
    // the logo, and overlapping subviews cover each other before the fade.
    auto root = box({{0, 0}, {12, 4}}, Color::white(0, 1));
    auto screen = box({{0, 0}, {4, 4}}, Color::white(1, 1), 0.5);
    screen->addSubview(box({{1, 1}, {2, 2}}, Color::rgb(1, 0, 0, 1)));  // the logo
    // Blue and green overlap at full opacity inside the layer before the fade, so (6, 0) shows
    // only green at half; blended one at a time, blue would show through.
    auto pair = box({{4, 0}, {4, 4}}, std::nullopt, 0.5);
    pair->addSubview(box({{0, 0}, {3, 4}}, Color::rgb(0, 0, 1, 1)));
    pair->addSubview(box({{1, 0}, {3, 4}}, Color::rgb(0, 1, 0, 1)));
    // The inner layer blends into the outer at 0.5 and the outer into the root at 0.5, so red and
    // white land at 0.25: 255 × 0.25 = 63.75 gives 64.
    auto outer = box({{8, 0}, {4, 4}}, std::nullopt, 0.5);
    auto inner = box({{0, 0}, {4, 4}}, Color::white(1, 1), 0.5);  // a group in a group
    inner->addSubview(box({{0, 0}, {2, 4}}, Color::rgb(1, 0, 0, 1)));
    outer->addSubview(inner);
    for (const auto& v : {screen, pair, outer}) root->addSubview(v);
    auto image = ViewRenderer::render(*root);
    ASSERT_TRUE(image);
    struct Case {
        std::uint32_t x, y;
        Pixel want;
    } cases[] = {
        {0, 0, {128, 128, 128, 255}},  // the screen's own background at half
        {2, 2, {128, 0, 0, 255}},      // the logo at half, over black only
        {4, 0, {0, 0, 128, 255}},      // the blue alone
        {6, 0, {0, 128, 0, 255}},      // the green over the blue: green only
        {9, 0, {64, 0, 0, 255}},       // red at a quarter
        {11, 0, {64, 64, 64, 255}},    // white at a quarter
    };
    for (const auto& c : cases) EXPECT_EQ(at(*image, c.x, c.y), c.want) << c.x << ", " << c.y;
}

TEST_F(ViewRendererTest, WorkIsBoundedBeforeDrawing) {
    // Ten views of 100 pixels; a translucent group of 100 pixels costs 300
    // (its subview, then clearing and blending its layer).
    auto many = box({{0, 0}, {10, 10}}, std::nullopt);
    for (int i = 0; i < 10; ++i) many->addSubview(box({{0, 0}, {10, 10}}, Color::white(1, 0.1)));
    auto group = box({{0, 0}, {10, 10}}, std::nullopt, 0.5);
    group->addSubview(box({{0, 0}, {10, 10}}, Color::white(1, 1)));
    // Nested groups as large as the image keep two layers of maxPixels alive.
    auto nested = box({{0, 0}, {4096, 4096}}, std::nullopt, 0.5);
    // Each group keeps a 4096 × 4096 layer of 16777216 pixels alive at once, 33554432 in all, over
    // maxLayerPixels, so render refuses even with no maxWork; the canvas alone is exactly
    // maxPixels and passes the size check.
    nested->addSubview(box({{0, 0}, {4096, 4096}}, std::nullopt, 0.5));
    nested->subviews()[0]->addSubview(box({{0, 0}, {4096, 4096}}, Color::white(1, 1)));
    struct Case {
        const View& root;
        std::optional<std::uint64_t> maxWork;
        bool drawn;
        const char* message;
    } cases[] = {
        {*many, 1000, true, ""},
        {*many, 999, false, "would take 1000 pixel operations"},
        {*group, 300, true, ""},
        {*group, 299, false, "more than the limit of 299"},
        {*nested, std::nullopt, false, "need 33554432 pixels of offscreen layers"},
    };
    // Only refused cases check the error: code ViewRendererTooComplex and the expected text within
    // the localized description.
    for (const auto& c : cases) {
        RenderOptions options;
        options.maxWork = c.maxWork;
        ErrorRef error;
        auto image = ViewRenderer::render(c.root, options, &error);
        EXPECT_EQ(bool(image), c.drawn) << c.message;
        if (c.drawn) continue;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ViewRendererTooComplex);
        EXPECT_NE(error->localizedDescription().find(c.message), std::string::npos) << error->localizedDescription();
    }
}

TEST_F(ViewRendererTest, RefusesAbsurdSizes) {
    View empty;
    struct Case {
        Size size;
        double scale;
    };
    // Each case must fail the size check: zero width, a scale that is zero, NaN or negative, a NaN
    // width, 1e9 squared, 8193 over maxPixelDimension, 8192 × 8192 = 67108864 over maxPixels, and
    // 0.4, which rounds to 0.
    for (const Case& c : std::vector<Case>{{{0, 10}, 1},
                                           {{10, 10}, 0},
                                           {{10, 10}, std::nan("")},
                                           {{10, 10}, -1},
                                           {{std::nan(""), 10}, 1},
                                           {{1e9, 1e9}, 1},
                                           {{8193, 1}, 1},
                                           {{8192, 8192}, 1},  // each side fits, the total does not
                                           {{0.4, 10}, 1}}) {
        RenderOptions options;
        options.size = c.size;
        options.scale = c.scale;
        ErrorRef error;
        EXPECT_EQ(ViewRenderer::render(empty, options, &error), nullptr) << c.size.width << " " << c.scale;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), ViewRendererErrorDomain);
        EXPECT_EQ(error->code(), ViewRendererInvalidSize);
    }
    // 8192 × 1 sits right on the side limit and far under maxPixels, so it draws.
    RenderOptions options;
    options.size = Size{8192, 1};
    EXPECT_TRUE(ViewRenderer::render(empty, options));
}

TEST_F(ViewRendererTest, WritesPngThatReadsBack) {
    // A translucent color makes the byte-for-byte comparison below cover alpha as well.
    auto root = box({{0, 0}, {3, 2}}, Color::rgb(0.2, 0.4, 0.6, 0.8));
    auto image = ViewRenderer::render(*root);
    ASSERT_TRUE(image);
    testing::TempDir dir;
    const auto path = dir.path() / "out.png";
    ErrorRef error;
    ASSERT_TRUE(ViewRenderer::writePNG(*image, path, &error));
    auto back = Image::withContentsOfFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels(), image->pixels());
    // A single entry shows the file written beside the path was renamed into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";

    // A missing parent directory makes the write fail with ViewRendererWriteFailed.
    EXPECT_FALSE(ViewRenderer::writePNG(*image, dir.path() / "missing" / "out.png", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ViewRendererWriteFailed);
}

}  // namespace
}  // namespace ox
