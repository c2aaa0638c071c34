#pragma once
// Colors from and to hexadecimal texts, interpolation, light and dark variants.
//
//   auto orange = ox::nullableColorWithHex("#F80");           // (1, 0.533…, 0, 1)
//   ox::ox_hexString(*orange);                                 // "#FFFF8800"
//   auto c = ox::ox_colorWithLightModeColor(white, black);     // dark → black
//
// Color texts: an optional leading "#", then 3 (RGB), 4 (ARGB), 6 (RRGGBB) or 8
// (AARRGGBB) characters; a one-character component is doubled. Each component
// is read by a hexadecimal scanner that skips leading white space (any Unicode
// space or line separator, tab to carriage return, U+0085), needs a hexadecimal
// digit next and reads digits up to the first other character, so "0x" reads 0
// and " F" reads 15, while "+F", "x0" or a non-ASCII digit fail. Lengths and
// positions count UTF-16 units, as the texts come from the phone's strings.
//
// Threading: pure functions, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Color.h"
#include "platform/ui/TraitCollection.h"

namespace ox {

// The color of a color text, or absent.
std::optional<Color> nullableColorWithHex(std::string_view text);
// The same; an invalid text also logs the kit's nullability line.
std::optional<Color> ox_colorWithHex(std::string_view text);
bool ox_isValidHexColorString(std::string_view text);

// Reads the component of `length` UTF-16 units at `start` (doubled when the
// length is 1) into *result as value / 255. False, with *result untouched, when
// it cannot be read or the range lies outside the text.
bool ox_colorComponentFrom(std::string_view text, std::size_t start, std::size_t length, double* result);

// "#AARRGGBB", upper case. RGB colors give their components; white-level colors
// their level for red, green and blue; dynamic colors answer as resolved for an
// unspecified trait collection. A color with no components (a pattern) raises
// NSInternalInconsistencyException "Invalid color for conversion: <color>".
// Each channel is round(v × 255), half away from zero, of which the lowest 8 bits
// are written; a channel that is not a finite number writes 00.
std::string ox_hexString(const Color& color);

// from + (to − from) × t per channel, t clamped to [0, 1] (a t that is not a
// number counts as 0). RGB and white-level colors take part (a white level w is
// the RGB color w, w, w); a pattern color raises NSInvalidArgumentException.
// Without a trait collection, dynamic colors are resolved for an unspecified one.
Color ox_lerpColorFrom(const Color& from, const Color& to, double t);
Color ox_lerpColorFrom(const Color& from, const Color& to, double t, const TraitCollection& traits);

// A dynamic color: `light` for the unspecified and light interface styles,
// `dark` for the dark one.
Color ox_colorWithLightModeColor(const Color& light, const Color& dark);
// The same from two color texts (through ox_colorWithHex); absent when either
// text is not a color.
std::optional<Color> ox_colorWithLightModeColorHex(std::string_view lightHex, std::string_view darkHex);

// The drawing-level color of `color` resolved for `traits`.
DrawingColor ox_CGColorWithTraitCollection(const Color& color, const TraitCollection& traits);

}  // namespace ox
