/*
 * Tests the color model through its public factories and reads only. lightDark builds a dynamic
 * color that picks one of two captured colors by interface style, and most tests go through it.
 * The cases check that component reads answer only in a color's own space, what drawingColor
 * returns for each space, and resolution by style. They also check that resolution ends for nested
 * and self-referencing providers, that dynamic colors compare by identity, and what description
 * returns.
 */
#include "platform/ui/Color.h"

#include <gtest/gtest.h>

#include "platform/ui/Image.h"

namespace ox {
namespace {

Color lightDark(Color light, Color dark) {
    // Any style other than Dark, Unspecified included, yields the light color.
    return Color::dynamic([=](const TraitCollection& t) {
        return t.userInterfaceStyle == UserInterfaceStyle::Dark ? dark : light;
    });
}

TEST(ColorTest, ComponentsAnswerOnlyInTheirOwnSpace) {
    double r = -1, g = -1, b = -1, a = -1, w = -1;
    Color rgb = Color::rgb(0.1, 0.2, 0.3, 0.4);
    ASSERT_TRUE(rgb.getRed(&r, &g, &b, &a));
    EXPECT_EQ((std::vector{r, g, b, a}), (std::vector{0.1, 0.2, 0.3, 0.4}));
    EXPECT_FALSE(rgb.getWhite(&w, &a));

    Color grey = Color::white(0.5, 0.25);
    EXPECT_FALSE(grey.getRed(&r, &g, &b, &a));
    ASSERT_TRUE(grey.getWhite(&w, &a));
    EXPECT_EQ(w, 0.5);
    EXPECT_EQ(a, 0.25);

    // The image's content plays no part here; both reads must fail for any pattern.
    Color pattern = Color::pattern(Image::withPixels(1, 1, 1, Bytes(4, 0)));
    EXPECT_FALSE(pattern.getRed(&r, &g, &b, &a));
    EXPECT_FALSE(pattern.getWhite(&w, &a));
}

TEST(ColorTest, DrawingColorCarriesSpaceAndComponents) {
    EXPECT_EQ(Color::rgb(1, 0.5, 0, 1).drawingColor(), (DrawingColor{ColorSpaceModel::RGB, {1, 0.5, 0, 1}}));
    EXPECT_EQ(Color::white(0.5, 1).drawingColor(), (DrawingColor{ColorSpaceModel::Monochrome, {0.5, 1}}));
    // A pattern needs no image, and only the space is checked because a pattern's single component
    // is its alpha.
    EXPECT_EQ(Color::pattern(nullptr).drawingColor().space, ColorSpaceModel::Pattern);
}

TEST(ColorTest, DynamicColorResolvesByInterfaceStyle) {
    Color light = Color::rgb(1, 1, 1, 1), dark = Color::rgb(0, 0, 0, 1);
    Color dynamic = lightDark(light, dark);
    EXPECT_TRUE(dynamic.isDynamic());
    EXPECT_EQ(dynamic.resolvedColor(TraitCollection::withUserInterfaceStyle(UserInterfaceStyle::Unspecified)), light);
    EXPECT_EQ(dynamic.resolvedColor(TraitCollection::withUserInterfaceStyle(UserInterfaceStyle::Light)), light);
    EXPECT_EQ(dynamic.resolvedColor(TraitCollection::withUserInterfaceStyle(UserInterfaceStyle::Dark)), dark);
    // Reads without a trait collection see the unspecified (light) resolution.
    double r = 0;
    // Null out-pointers are skipped, so only red is asked for.
    ASSERT_TRUE(dynamic.getRed(&r, nullptr, nullptr, nullptr));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(dynamic.drawingColor(), light.drawingColor());
    // A plain color resolves to itself whatever the traits.
    EXPECT_EQ(light.resolvedColor(TraitCollection::withUserInterfaceStyle(UserInterfaceStyle::Dark)), light);
}

TEST(ColorTest, ProviderThatReturnsDynamicColorsEnds) {
    // The default trait collection takes the light branch twice. The outer provider returns the
    // inner dynamic color, and a second pass gives white(1, 1), two calls in all.
    Color nested = lightDark(lightDark(Color::white(1, 1), Color::white(0, 1)), Color::white(0.5, 1));
    EXPECT_EQ(nested.resolvedColor({}), Color::white(1, 1));

    auto self = std::make_shared<Color>(Color::white(0, 0));
    *self = Color::dynamic([self](const TraitCollection&) { return *self; });
    // After eight calls resolution gives clear RGB black, which differs from the white(0, 0) the
    // pointer first held.
    EXPECT_EQ(self->resolvedColor({}), Color::rgb(0, 0, 0, 0));
    *self = Color::white(0, 0);  // break the cycle so the test does not leak
}

TEST(ColorTest, EqualityAndDescription) {
    EXPECT_EQ(Color::rgb(1, 0, 0, 1), Color::rgb(1, 0, 0, 1));
    EXPECT_NE(Color::rgb(1, 0, 0, 1), Color::rgb(1, 0, 0, 0.5));
    EXPECT_NE(Color::rgb(1, 1, 1, 1), Color::white(1, 1));
    Color d = lightDark(Color::white(1, 1), Color::white(0, 1));
    Color copy = d;
    EXPECT_EQ(d, copy);
    // Built separately, so the providers differ and the colors are unequal despite equal
    // behaviour.
    EXPECT_NE(d, lightDark(Color::white(1, 1), Color::white(0, 1)));
    EXPECT_EQ(Color::rgb(1, 0.5, 0, 1).description(), "RGB 1 0.5 0 1");
    EXPECT_EQ(Color::white(0.5, 1).description(), "white 0.5 1");
    EXPECT_EQ(d.description(), "dynamic color");
}

}  // namespace
}  // namespace ox
