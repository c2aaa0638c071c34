/*
 * Tests for renderPreview that render sample notifications to PNG files in a temporary directory,
 * read the pixels back through Cairo, and check them against the PreviewLayout the renderer
 * reports. They cover light and dark tones, per-script font choice and colour emoji, the thumbnail
 * tile, body wrapping, and a failed write. Each check uses layout rectangles as its coordinates,
 * so the tests stay valid when the renderer moves things around.
 */
#include "apps/wrenfall-notify/NotificationPreview.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "testing/TempDir.h"

namespace wrfnotify {
namespace {

namespace fs = std::filesystem;

// An RGB sample in 0..255 per channel.
struct Pixel {
    int r, g, b;
    // Rec. 709 weights over the stored values, giving 0..1; pure red (255,0,0) gives 0.2126 and
    // white gives 1.
    double luminance() const { return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; }
    // Spread between the strongest and weakest channel: 0 for any grey, 255 for pure red, so a
    // high value means the pixel is coloured.
    int saturation() const { return std::max({r, g, b}) - std::min({r, g, b}); }
};

// The written PNG, read back through Cairo.
class Image {
public:
    // Cairo returns an error surface rather than null when the file is unreadable; valid() reports
    // that.
    explicit Image(const fs::path& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Image() { cairo_surface_destroy(surface_); }
    bool valid() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    Pixel at(int x, int y) const {
        // Rows are stride bytes apart, which may be more than width times four.
        const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
        // Each pixel is one native-endian 32-bit word with red in bits 16..23, green in 8..15 and
        // blue in 0..7; the top byte is dropped.
        return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
    }
    template <typename Predicate>
    bool any(const PreviewRect& r, Predicate p) const {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                if (p(at(x, y))) return true;
        return false;
    }

private:
    cairo_surface_t* surface_;
};

void writeSolidPNG(const fs::path& path, double r, double g, double b) {
    // A 6×4 image of one colour, used as an attachment whose pixels the thumbnail must reproduce.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 6, 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

// The trailing braces leave attachment absent and attachmentType empty, so sample() renders with
// no thumbnail.
PreviewContent sample() { return {"Wrenfall", "Storm warning", "Coastal areas", "Gusts up to 90 km/h tonight.", {}, {}}; }

TEST(NotificationPreview, LightAndDarkDrawInkThatContrastsWithTheCard) {
    ox::testing::TempDir dir;
    struct Case {
        Appearance appearance;
        bool lightWallpaper;
    } cases[] = {{Appearance::Light, true}, {Appearance::Dark, false}};
    for (const auto& c : cases) {
        const fs::path out = dir.path() / "out.png";
        PreviewLayout layout;
        std::string problem;
        ASSERT_TRUE(renderPreview(sample(), c.appearance, out, &problem, &layout)) << problem;
        Image image(out);
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(image.width(), layout.width);
        EXPECT_EQ(image.height(), layout.height);
        // Pixel (2,2) lies in the wallpaper corner, outside the card.
        EXPECT_EQ(image.at(2, 2).luminance() > 0.6, c.lightWallpaper);
        // Samples the card's horizontal middle 4 px above its bottom edge, a spot expected to hold
        // card background and no text.
        const Pixel card = image.at(layout.card.x + layout.card.width / 2, layout.card.y + layout.card.height - 4);
        EXPECT_EQ(card.luminance() > 0.5, c.lightWallpaper);
        // Text in the opposite tone from the card, and none outside the card's text column.
        auto ink = [&](const Pixel& p) { return std::abs(p.luminance() - card.luminance()) > 0.5; };
        EXPECT_TRUE(image.any(layout.text, ink));
        // The band starts 2 px below the text column and ends 4 px above the card's bottom: its
        // height is card bottom minus text bottom minus 6.
        const PreviewRect belowText{layout.text.x, layout.text.y + layout.text.height + 2, layout.text.width,
                                    layout.card.y + layout.card.height - (layout.text.y + layout.text.height) - 6};
        EXPECT_FALSE(image.any(belowText, ink));
        EXPECT_EQ(layout.unknownGlyphs, 0);
        // Only the image itself stays behind: the temporary file was renamed over it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(NotificationPreview, EveryScriptAndEmojiFindAFontAndEmojiAreInColour) {
    ox::testing::TempDir dir;
    struct Case {
        std::string body;
        bool colour;
    } cases[] = {
        {"Plain Latin text, nothing else.", false},
        {"Привет · Γειά σου · مرحبا · שלום · नमस्ते · สวัสดี", false},
        {"Party tonight 🎉🚀", true},
    };
    for (const auto& c : cases) {
        PreviewContent content = sample();
        content.body = c.body;
        PreviewLayout layout;
        std::string problem;
        const fs::path out = dir.path() / "scripts.png";
        ASSERT_TRUE(renderPreview(content, Appearance::Light, out, &problem, &layout)) << problem;
        EXPECT_EQ(layout.unknownGlyphs, 0) << c.body;
        Image image(out);
        // Plain ink in any script stays near grey, so only the emoji case should produce a pixel
        // with saturation above 120.
        EXPECT_EQ(image.any(layout.text, [](const Pixel& p) { return p.saturation() > 120; }), c.colour) << c.body;
    }
}

bool fontInstalled(const std::string& family) {
    // fc-list -q exits with 0 only when some installed font matches the pattern.
    return std::system(("fc-list -q '" + family + "'").c_str()) == 0;
}

// Each script gets the Noto family made for it, not whatever fontconfig falls
// back to; what no font covers names the package that would.
TEST(NotificationPreview, ScriptsGetTheirNotoFamilyAndMissingFontsNameTheirPackage) {
    ox::testing::TempDir dir;
    struct Case {
        std::string body, family;
    } cases[] = {{"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", "Noto Sans Hebrew"},
                 {"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", "Noto Sans Arabic"}};
    for (const Case& c : cases) {
        // A case whose family is not installed is skipped and not failed.
        if (!fontInstalled(c.family)) continue;
        PreviewContent content = sample();
        content.body = c.body;
        PreviewLayout layout;
        std::string problem;
        ASSERT_TRUE(renderPreview(content, Appearance::Light, dir.path() / "s.png", &problem, &layout)) << problem;
        EXPECT_TRUE(layout.fontFamilies.count(c.family)) << c.family << ": " << ::testing::PrintToString(layout.fontFamilies);
        // rfind at position 0 succeeds only for a prefix, so every family used must begin with
        // "Noto".
        for (const std::string& family : layout.fontFamilies) EXPECT_EQ(family.rfind("Noto", 0), 0u) << family;
        EXPECT_TRUE(layout.missingFontPackages.empty());
    }
    // Runs only where no font covers Chinese, so the missing glyphs and the package to install can
    // be checked.
    if (!fontInstalled(":lang=zh")) {
        PreviewContent content = sample();
        content.body = "\u6F22\u5B57 kanji";
        PreviewLayout layout;
        std::string problem;
        ASSERT_TRUE(renderPreview(content, Appearance::Light, dir.path() / "cjk.png", &problem, &layout)) << problem;
        EXPECT_GT(layout.unknownGlyphs, 0);
        EXPECT_EQ(layout.missingFontPackages, std::vector<std::string>{"fonts-noto-cjk"});
    }
}

TEST(NotificationPreview, ThumbnailShowsTheImageOrALabelledTile) {
    ox::testing::TempDir dir;
    writeSolidPNG(dir.path() / "red.png", 1, 0, 0);
    // A file that exists but holds text, so it cannot decode as an image and must fall back to the
    // tile.
    std::ofstream(dir.path() / "clip.mp4") << "not an image at all";
    struct Case {
        std::optional<fs::path> attachment;
        std::string type;
        bool fromImage;
    } cases[] = {
        {dir.path() / "red.png", "public.png", true},
        {dir.path() / "clip.mp4", "public.mpeg-4", false},
        {dir.path() / "missing.jpg", "public.jpeg", false},
    };
    PreviewLayout plain;
    std::string problem;
    // Renders with no attachment to get the zero thumbnail width and the full text column width
    // that later cases compare against.
    ASSERT_TRUE(renderPreview(sample(), Appearance::Dark, dir.path() / "plain.png", &problem, &plain)) << problem;
    EXPECT_EQ(plain.thumbnail.width, 0);
    for (const auto& c : cases) {
        PreviewContent content = sample();
        content.attachment = c.attachment;
        content.attachmentType = c.type;
        PreviewLayout layout;
        const fs::path out = dir.path() / "thumb.png";
        ASSERT_TRUE(renderPreview(content, Appearance::Dark, out, &problem, &layout)) << problem;
        EXPECT_EQ(layout.thumbnailFromImage, c.fromImage) << c.attachment->filename();
        ASSERT_GT(layout.thumbnail.width, 0);
        EXPECT_LT(layout.text.width, plain.text.width);  // the text column makes room for it
        Image image(out);
        const Pixel centre =
            image.at(layout.thumbnail.x + layout.thumbnail.width / 2, layout.thumbnail.y + layout.thumbnail.height / 4);
        const bool red = centre.r > 200 && centre.g < 40 && centre.b < 40;
        EXPECT_EQ(red, c.fromImage) << c.attachment->filename();
    }
}

TEST(NotificationPreview, LongBodiesWrapAndStopAtFourLines) {
    ox::testing::TempDir dir;
    auto heightFor = [&](std::string body) {
        PreviewContent content = sample();
        content.body = std::move(body);
        PreviewLayout layout;
        std::string problem;
        EXPECT_TRUE(renderPreview(content, Appearance::Light, dir.path() / "long.png", &problem, &layout)) << problem;
        return layout.text.height;
    };
    std::string words;
    // 400 repetitions of "weather " give 3200 characters, far more than four lines hold.
    for (int i = 0; i < 400; ++i) words += "weather ";
    const int one = heightFor("Short.");
    // 60 characters is the mid-length case, expected to wrap past one line yet stay under the cap.
    const int two = heightFor(words.substr(0, 60));
    const int many = heightFor(words);
    const int more = heightFor(words + words + words);
    EXPECT_LT(one, two);
    EXPECT_LT(two, many);
    // Three times the text gives the same height, so the body is capped.
    EXPECT_EQ(many, more);
    // One unbreakable word wraps as well instead of running off the card, and
    // without a hyphen at the breaks, as the phone draws it.
    EXPECT_EQ(heightFor(std::string(3000, 'x')), many);
    PreviewContent content = sample();
    content.body = std::string(3000, 'x');
    PreviewLayout layout;
    std::string problem;
    ASSERT_TRUE(renderPreview(content, Appearance::Light, dir.path() / "word.png", &problem, &layout)) << problem;
    // A glyph count of zero beyond the text's own means no hyphen was drawn at any break.
    EXPECT_EQ(layout.addedGlyphs, 0);
}

TEST(NotificationPreview, AnUnwritableTargetIsAProblemAndLeavesNothing) {
    ox::testing::TempDir dir;
    std::string problem;
    // The parent directories do not exist, so not even the temporary file can be created.
    EXPECT_FALSE(renderPreview(sample(), Appearance::Light, dir.path() / "no" / "such" / "dir.png", &problem));
    EXPECT_NE(problem.find("dir.png"), std::string::npos) << problem;
    // Nothing may be left in the directory after the failure, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    EXPECT_EQ(appearanceNamed("dark"), Appearance::Dark);
    EXPECT_EQ(appearanceNamed("light"), Appearance::Light);
    // Matching is case-sensitive.
    EXPECT_EQ(appearanceNamed("Dark"), std::nullopt);
}

}  // namespace
}  // namespace wrfnotify
