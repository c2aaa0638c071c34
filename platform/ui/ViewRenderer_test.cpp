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

Pixel at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.pixels().data() + (std::size_t{y} * image.pixelWidth() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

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
    auto group = box({{5, 5}, {5, 5}}, std::nullopt, 0.5);
    group->addSubview(box({{0, 0}, {2, 2}}, Color::rgb(0, 0, 1, 0.5)));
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
    EXPECT_EQ(at(*image, 5, 5), (Pixel{191, 96, 159, 255}));  // blue at 0.25 over red over white
}

TEST_F(ViewRendererTest, TransparentCanvasKeepsStraightColorAndScaleCountsCentres) {
    auto root = box({{0, 0}, {4, 4}}, std::nullopt);
    root->addSubview(box({{1, 1}, {1.3, 1}}, Color::rgb(1, 0, 0, 0.5)));
    RenderOptions options;
    options.scale = 2;
    auto image = ViewRenderer::render(*root, options);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 8u);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(at(*image, 1, 2), (Pixel{0, 0, 0, 0}));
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
    const auto start = now();
    options.time = start + 250ms;
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{64, 64, 64, 255}));  // 0.25 white
    options.time = start + 1s;
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{255, 255, 255, 255}));
    options.time.reset();  // now on the animation clock
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{0, 0, 0, 255}));
    advance(500ms);
    EXPECT_EQ(at(*ViewRenderer::render(*root, options), 0, 0), (Pixel{128, 128, 128, 255}));
}

TEST_F(ViewRendererTest, RefusesAbsurdSizes) {
    View empty;
    struct Case {
        Size size;
        double scale;
    };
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
    RenderOptions options;
    options.size = Size{8192, 1};
    EXPECT_TRUE(ViewRenderer::render(empty, options));
}

TEST_F(ViewRendererTest, WritesPngThatReadsBack) {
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";

    EXPECT_FALSE(ViewRenderer::writePNG(*image, dir.path() / "missing" / "out.png", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ViewRendererWriteFailed);
}

}  // namespace
}  // namespace ox
