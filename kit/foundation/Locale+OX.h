#pragma once
// The user's language and the language the application runs in. Both log the
// kit's nullability line and give nothing when their list is empty.
//
//   std::optional<std::string> user = ox::ox_preferredLanguage();   // "de-DE"
//   std::optional<std::string> app = ox::ox_currentAppLanguage();   // "de"
//
// Threading: any thread.

#include <optional>
#include <string>

namespace ox {

// The first of the user's preferred languages (ox::Locale).
std::optional<std::string> ox_preferredLanguage();
// The first of the main bundle's preferred localizations.
std::optional<std::string> ox_currentAppLanguage();

}  // namespace ox
