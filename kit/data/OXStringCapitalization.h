#pragma once
// Capitalizes the first letter of a text for display: the first UTF-16 unit is
// replaced by its full upper-case mapping (which may be longer: "ß" becomes
// "SS"); the rest of the text is left exactly as it is.
//
//   ox::ox_capitalizedFirstLetterOfString("élan");   // "Élan"
//
// Threading: stateless; any thread.

#include <string>
#include <string_view>

namespace ox {

// A text that starts outside the Basic Multilingual Plane (its first UTF-16
// unit is half of a surrogate pair) or with malformed UTF-8 comes back unchanged.
std::string ox_capitalizedFirstLetterOfString(std::string_view text);

}  // namespace ox
