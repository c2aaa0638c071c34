/*
 * Parses hexadecimal color texts into Colors, writes Colors back as "#AARRGGBB", interpolates
 * between colors and builds light/dark dynamic colors. Texts are converted to UTF-16 first, so
 * every length and position counts UTF-16 units. nullableColorWithHex picks a component width and
 * whether alpha leads from the length, then reads each slice through component(), which doubles a
 * one-unit slice and runs scanHex. components() turns RGB or white-level colors into one RGBA
 * shape shared by hex output and interpolation, and lowByte maps each channel to the byte that is
 * written.
 */
#include "kit/ui/Color+OX.h"

#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>

#include "kit/logging/OXNullability.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {
namespace {

// Converting to UTF-16 is what makes an emoji count as two positions, as the tests rely on.
std::u16string toUTF16(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    return std::u16string(u.getBuffer(), std::size_t(u.length()));
}

// Tab to carriage return and the listed code points match directly; the default branch adds U+2000
// to U+200A.
bool isScannerWhiteSpace(char16_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Only ASCII hexadecimal digits count, so full-width or Arabic-Indic digits stop the scan with -1.
int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The hexadecimal scanner: white space, then at least one digit. Values past
// 32 bits saturate, as the platform's scanner does.
std::optional<std::uint32_t> scanHex(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isScannerWhiteSpace(s[i])) ++i;
    // A slice of only white space, or one whose first other unit is no digit, is not a number; a
    // doubled " " fails here.
    if (i == s.size() || hexDigit(s[i]) < 0) return std::nullopt;
    std::uint64_t value = 0;
    // Accumulating in 64 bits and clamping every step keeps value * 16 from overflowing. The scan
    // stops at the first non-digit, so "0x" yields 0.
    for (; i < s.size() && hexDigit(s[i]) >= 0; ++i) value = std::min<std::uint64_t>(value * 16 + unsigned(hexDigit(s[i])), UINT32_MAX);
    return std::uint32_t(value);
}

bool component(std::u16string_view text, std::size_t start, std::size_t length, double* result) {
    // start is checked first so that size - start cannot underflow, and comparing against that
    // difference avoids wrapping start + length: size 2, start 1, length SIZE_MAX fails.
    if (start > text.size() || length > text.size() - start) return false;
    std::u16string part(text.substr(start, length));
    // A shorthand digit is doubled, so "8" reads as "88" = 136, giving 136 / 255.
    if (length == 1) part += part;
    auto value = scanHex(part);
    if (!value) return false;
    *result = *value / 255.0;
    return true;
}

struct RGBA {
    double r, g, b, a;
};

// RGB is tried first, then white level; w becomes (w, w, w) with the alpha that getWhite wrote. A
// pattern color gives no components.
std::optional<RGBA> components(const Color& color) {
    RGBA c{};
    if (color.getRed(&c.r, &c.g, &c.b, &c.a)) return c;
    double w = 0;
    if (color.getWhite(&w, &c.a)) return RGBA{w, w, w, c.a};
    return std::nullopt;
}

// For example, 1.5 gives round(382.5) = 383, and 383 mod 256 = 127 (7F). -1 / 255 gives -1, which
// becomes 255.
unsigned lowByte(double v) {
    double r = std::round(v * 255);  // half away from zero
    if (!std::isfinite(r)) return 0;
    double low = std::fmod(r, 256);  // exact for every finite double
    // fmod keeps the dividend's sign, so a negative remainder is moved into [0, 256).
    if (low < 0) low += 256;
    return unsigned(low);
}

}  // namespace

std::optional<Color> nullableColorWithHex(std::string_view text) {
    std::u16string s = toUTF16(text);
    std::u16string_view hex(s);
    // Checked before front(), which needs a non-empty view.
    if (hex.empty()) return std::nullopt;
    // Only one '#' is removed, so "##F80" leaves "#F80", whose first component fails.
    if (hex.front() == u'#') hex.remove_prefix(1);
    std::size_t width;
    bool hasAlpha;
    switch (hex.size()) {
        case 3: width = 1, hasAlpha = false; break;
        case 4: width = 1, hasAlpha = true; break;
        case 6: width = 2, hasAlpha = false; break;
        case 8: width = 2, hasAlpha = true; break;
        default: return std::nullopt;
    }
    double alpha = 1, red, green, blue;
    std::size_t at = 0;
    // Alpha leads (ARGB), so red, green and blue move one width further along.
    if (hasAlpha) {
        if (!component(hex, at, width, &alpha)) return std::nullopt;
        at += width;
    }
    if (!component(hex, at, width, &red) || !component(hex, at + width, width, &green) ||
        !component(hex, at + 2 * width, width, &blue))
        return std::nullopt;
    return Color::rgb(red, green, blue, alpha);
}

std::optional<Color> ox_colorWithHex(std::string_view text) { return ox_checkNonnull(nullableColorWithHex(text)); }

bool ox_isValidHexColorString(std::string_view text) { return nullableColorWithHex(text).has_value(); }

bool ox_colorComponentFrom(std::string_view text, std::size_t start, std::size_t length, double* result) {
    double value = 0;
    // The result is written only on success and only through a non-null pointer, so a failed read
    // leaves *result as it was.
    if (!component(toUTF16(text), start, length, &value)) return false;
    if (result) *result = value;
    return true;
}

std::string ox_hexString(const Color& color) {
    auto c = components(color);
    if (!c)
        throw Exception(std::string(NSInternalInconsistencyException),
                        stringWithFormat("Invalid color for conversion: %@", color.description()));
    // Alpha comes first, then red, green and blue.
    return stringWithFormat("#%02X%02X%02X%02X", lowByte(c->a), lowByte(c->r), lowByte(c->g), lowByte(c->b));
}

Color ox_lerpColorFrom(const Color& from, const Color& to, double t) {
    auto a = components(from), b = components(to);
    OX_PARAMETER_ASSERT(a && b, "Colors without components cannot be interpolated: %@, %@", from.description(),
                        to.description());
    // fmax ignores a NaN argument and returns 0, so a NaN t acts as 0 before the upper clamp.
    t = std::fmin(std::fmax(t, 0.0), 1.0);
    // This is x + (y − x) × t with one rounding; black to white at t = 0.25 gives 0.25.
    auto mix = [t](double x, double y) { return std::fma(y - x, t, x); };
    return Color::rgb(mix(a->r, b->r), mix(a->g, b->g), mix(a->b, b->b), mix(a->a, b->a));
}

Color ox_lerpColorFrom(const Color& from, const Color& to, double t, const TraitCollection& traits) {
    // Both colors are resolved before mixing, so each contributes its variant for these traits.
    return ox_lerpColorFrom(from.resolvedColor(traits), to.resolvedColor(traits), t);
}

Color ox_colorWithLightModeColor(const Color& light, const Color& dark) {
    // The closure holds its own copies of both colors. Any style other than Dark, unspecified
    // included, gets light.
    return Color::dynamic([light, dark](const TraitCollection& traits) {
        return traits.userInterfaceStyle == UserInterfaceStyle::Dark ? dark : light;
    });
}

std::optional<Color> ox_colorWithLightModeColorHex(std::string_view lightHex, std::string_view darkHex) {
    // Both texts are parsed before either is checked.
    auto light = ox_colorWithHex(lightHex);
    auto dark = ox_colorWithHex(darkHex);
    if (!light || !dark) return std::nullopt;
    return ox_colorWithLightModeColor(*light, *dark);
}

DrawingColor ox_CGColorWithTraitCollection(const Color& color, const TraitCollection& traits) {
    return color.resolvedColor(traits).drawingColor();
}

}  // namespace ox
