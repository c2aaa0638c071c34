/*
 * Tests the color helpers: parsing valid and invalid hex texts, single-component reads and their
 * range checks, "#AARRGGBB" output including out-of-range and non-finite channels, interpolation
 * with clamping and dynamic colors, and light/dark variants. expectColor reads back RGB components
 * within 1e-12. dark and light are trait collections shared by the dynamic-color tests. The
 * invalid-text test also attaches a logger target to check which calls log.
 */
#include "kit/ui/Color+OX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kit/logging/OXLogger.h"
#include "kit/logging/OXNullability.h"
#include "platform/ui/Image.h"
#include "testing/Raised.h"

namespace ox {
namespace {

// A separate copy, because the one in Color+OX.cpp sits in that file's unnamed namespace.
struct RGBA {
    double r, g, b, a;
};

// ASSERT_TRUE returns only from this helper, so the caller's loop still runs the remaining cases.
void expectColor(const std::optional<Color>& c, RGBA want, const std::string& what) {
    ASSERT_TRUE(c) << what;
    RGBA got{};
    ASSERT_TRUE(c->getRed(&got.r, &got.g, &got.b, &got.a)) << what;
    EXPECT_NEAR(got.r, want.r, 1e-12) << what;
    EXPECT_NEAR(got.g, want.g, 1e-12) << what;
    EXPECT_NEAR(got.b, want.b, 1e-12) << what;
    EXPECT_NEAR(got.a, want.a, 1e-12) << what;
}

const TraitCollection dark = TraitCollection::withUserInterfaceStyle(UserInterfaceStyle::Dark);
const TraitCollection light = TraitCollection::withUserInterfaceStyle(UserInterfaceStyle::Light);

TEST(ColorHexTest, ValidTexts) {
    // 0x88 / 255 is what the shorthand "8" reads as once it is doubled.
    const RGBA orange{1, 0x88 / 255.0, 0, 1};
    struct Case {
        const char* text;
        RGBA color;
    } cases[] = {
        {"#F80", orange},
        {"F80", orange},
        {"FF8800", orange},
        {"#FFFF8800", orange},
        {"#ff8800", orange},
        {"#8F80", {1, 0x88 / 255.0, 0, 0x88 / 255.0}},
        {"#80102030", {0x10 / 255.0, 0x20 / 255.0, 0x30 / 255.0, 0x80 / 255.0}},
        // The scanner's rules: white space is skipped, "0x" reads as 0, and it
        // stops at the first character that is no digit.
        {"# F 0 0", {15 / 255.0, 0, 0, 1}},
        {"0x0x0x", {0, 0, 0, 1}},
        {"1g2h3i", {1 / 255.0, 2 / 255.0, 3 / 255.0, 1}},
        {"\u00A0F\u3000F\tF", {15 / 255.0, 15 / 255.0, 15 / 255.0, 1}},
    };
    // Each valid text must also pass ox_isValidHexColorString, which shares the same parser.
    for (const auto& c : cases) {
        expectColor(nullableColorWithHex(c.text), c.color, c.text);
        EXPECT_TRUE(ox_isValidHexColorString(c.text)) << c.text;
    }
}

TEST(ColorHexTest, InvalidTextsAreAbsentAndLogged) {
    const char* cases[] = {
        "", "#", "#12345", "1234567", "#123456789", "##F80",
        "G80",       // not a digit
        "+F+F+F",    // signs are not digits
        "-1-1-1",
        " FF",       // a one-character component of white space only: " " doubled
        "٣٣٣",       // Arabic-Indic digits: three UTF-16 units, none a hexadecimal digit
        "F😀",       // the emoji is two UTF-16 units, so the length is 3; it is no digit
        "FF\u00A0\u00A0\u00A0\u00A0", // white space only in the last components
    };
    // Each text fails for a different reason: wrong length, a non-digit, or white space with no
    // digit after it.
    for (const char* text : cases) {
        EXPECT_FALSE(nullableColorWithHex(text)) << text;
        EXPECT_FALSE(ox_isValidHexColorString(text)) << text;
    }

    // Collects every logged message so the test can count them.
    struct Recorder : OXLoggerTarget {
        void outputString(std::string_view message, const char*, std::int32_t, OXLogLevel, std::string_view) override {
            lines.emplace_back(message);
        }
        std::vector<std::string> lines;
    };
    auto recorder = std::make_shared<Recorder>();
    // Registered at Debug so that no level is filtered out, and unregistered before the check so
    // only these two calls count.
    OXLogger::sharedLogger().registerTarget(recorder, OXLogLevel::Debug);
    EXPECT_FALSE(ox_colorWithHex("#12345"));
    EXPECT_TRUE(ox_colorWithHex("#123"));
    OXLogger::sharedLogger().unregisterTarget(recorder);
    // Exactly one line is expected, from "#12345"; the valid "#123" logs nothing.
    EXPECT_EQ(recorder->lines, std::vector<std::string>{OXNullabilityMessage});
}

TEST(ColorHexTest, ComponentReadsStayInsideTheText) {
    // A sentinel that a successful read must overwrite.
    double v = -1;
    EXPECT_TRUE(ox_colorComponentFrom("#F80", 1, 1, &v));
    EXPECT_DOUBLE_EQ(v, 1);
    EXPECT_TRUE(ox_colorComponentFrom("AB", 0, 2, &v));
    EXPECT_DOUBLE_EQ(v, 0xAB / 255.0);
    // Positions count UTF-16 units: the emoji takes two.
    EXPECT_TRUE(ox_colorComponentFrom("😀7F", 2, 2, &v));
    EXPECT_DOUBLE_EQ(v, 0x7F / 255.0);

    // The sentinel is reset so the final check proves that none of the failing reads wrote.
    v = -1;
    EXPECT_FALSE(ox_colorComponentFrom("AB", 1, 2, &v));
    EXPECT_FALSE(ox_colorComponentFrom("AB", 3, 1, &v));
    // A start past the end fails the first check; a length of SIZE_MAX would wrap start + length
    // without the subtraction form.
    EXPECT_FALSE(ox_colorComponentFrom("AB", SIZE_MAX, 2, &v));
    EXPECT_FALSE(ox_colorComponentFrom("AB", 1, SIZE_MAX, &v));
    EXPECT_FALSE(ox_colorComponentFrom("😀", 1, 1, &v));  // half a surrogate pair
    EXPECT_EQ(v, -1);
}

TEST(ColorHexTest, HexStringWritesAlphaFirst) {
    struct Case {
        Color color;
        const char* text;
    } cases[] = {
        {Color::rgb(1, 0x88 / 255.0, 0, 1), "#FFFF8800"},
        {Color::white(0.5, 1), "#FF808080"},  // 127.5 rounds up
        {Color::rgb(0.1, 0.2, 0.3, 0), "#001A334D"},
        {Color::rgb(1.5, -1 / 255.0, 2, 1), "#FF7FFFFE"},  // lowest 8 bits of 383, -1 and 510
        {Color::rgb(NAN, INFINITY, 0, 1), "#FF000000"},
        {ox_colorWithLightModeColor(Color::white(1, 1), Color::white(0, 1)), "#FFFFFFFF"},
    };
    // The dynamic case resolves for unspecified traits, so it takes the light white and gives
    // FFFFFFFF.
    for (const auto& c : cases) EXPECT_EQ(ox_hexString(c.color), c.text) << c.text;

    // Eight upper-case digits survive a round trip through parsing and writing.
    for (const char* text : {"#FFFF8800", "#80102030", "#00000000"})
        EXPECT_EQ(ox_hexString(*nullableColorWithHex(text)), text);

    // A pattern color has neither RGB nor white components, so writing it raises.
    auto e = testing::raised([] { ox_hexString(Color::pattern(Image::withPixels(1, 1, 1, Bytes(4)))); });
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_EQ(e.reason(), "Invalid color for conversion: pattern color");
}

TEST(ColorLerpTest, ClampsAndMixes) {
    Color black = Color::rgb(0, 0, 0, 1), white = Color::rgb(1, 1, 1, 1);
    EXPECT_EQ(ox_lerpColorFrom(black, white, 2), white);
    EXPECT_EQ(ox_lerpColorFrom(black, white, -1), black);
    // A NaN t acts as 0 and yields the start color.
    EXPECT_EQ(ox_lerpColorFrom(black, white, NAN), black);
    EXPECT_EQ(ox_lerpColorFrom(black, white, 0.25), Color::rgb(0.25, 0.25, 0.25, 1));
    // Alpha is mixed like the other channels: 0 to 1 at 0.5 gives 0.5.
    EXPECT_EQ(ox_lerpColorFrom(Color::rgb(1, 0, 0, 0), Color::rgb(0, 1, 0, 1), 0.5), Color::rgb(0.5, 0.5, 0, 0.5));
    EXPECT_EQ(ox_lerpColorFrom(Color::white(0, 1), Color::white(1, 1), 0.5), Color::rgb(0.5, 0.5, 0.5, 1));

    // A pattern color fails the parameter assertion, which raises NSInvalidArgumentException.
    auto e = testing::raised([&] { ox_lerpColorFrom(black, Color::pattern(nullptr), 0.5); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
}

TEST(ColorLerpTest, ResolvesDynamicColorsForTheTraits) {
    Color a = ox_colorWithLightModeColor(Color::rgb(1, 1, 1, 1), Color::rgb(0, 0, 0, 1));
    Color b = ox_colorWithLightModeColor(Color::rgb(1, 0, 0, 1), Color::rgb(0, 0, 1, 1));
    // With dark traits, black to blue at 0.5 gives (0, 0, 0.5); with light traits, white to red
    // gives (1, 0.5, 0.5).
    EXPECT_EQ(ox_lerpColorFrom(a, b, 0.5, dark), Color::rgb(0, 0, 0.5, 1));
    EXPECT_EQ(ox_lerpColorFrom(a, b, 0.5, light), Color::rgb(1, 0.5, 0.5, 1));
    // With no traits the colors resolve like light ones.
    EXPECT_EQ(ox_lerpColorFrom(a, b, 0.5), Color::rgb(1, 0.5, 0.5, 1));
}

TEST(ColorDynamicTest, LightAndDarkVariants) {
    Color white = Color::rgb(1, 1, 1, 1), black = Color::rgb(0, 0, 0, 1);
    Color c = ox_colorWithLightModeColor(white, black);
    EXPECT_EQ(c.resolvedColor({}), white);
    EXPECT_EQ(c.resolvedColor(light), white);
    EXPECT_EQ(c.resolvedColor(dark), black);
    EXPECT_EQ(ox_CGColorWithTraitCollection(c, dark), black.drawingColor());
    EXPECT_EQ(ox_CGColorWithTraitCollection(c, light), white.drawingColor());
    // A white-level color becomes a monochrome drawing color holding its level and alpha.
    EXPECT_EQ(ox_CGColorWithTraitCollection(Color::white(0.5, 1), dark),
              (DrawingColor{ColorSpaceModel::Monochrome, {0.5, 1}}));

    auto fromHex = ox_colorWithLightModeColorHex("#FFF", "#000");
    ASSERT_TRUE(fromHex);
    EXPECT_EQ(fromHex->resolvedColor(light), white);
    EXPECT_EQ(fromHex->resolvedColor(dark), black);
    // An absent result if either text is invalid, first or second.
    EXPECT_FALSE(ox_colorWithLightModeColorHex("#FFF", "nope"));
    EXPECT_FALSE(ox_colorWithLightModeColorHex("", "#000"));
}

}  // namespace
}  // namespace ox
