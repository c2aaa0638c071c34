#pragma once
// The user's preferred languages, best first, as language tags ("de-DE", "en").
// On Linux they come from the process environment the way gettext reads it:
// the LANGUAGE list first, then the first of LC_ALL, LC_MESSAGES and LANG; the
// "C" and "POSIX" locales name no language. Programs and tests may replace the
// list for the whole process.
//
//   ox::Locale::setPreferredLanguages(std::vector<std::string>{"de-DE", "en"});
//   std::vector<std::string> langs = ox::Locale::preferredLanguages();  // {"de-DE", "en"}
//   ox::Locale::setPreferredLanguages(std::nullopt);                    // back to the environment
//
// Threading: any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

class Locale {
public:
    // The explicit list when one is set, else the list read from the environment now.
    // Empty when neither names a language.
    static std::vector<std::string> preferredLanguages();

    // Replaces the list for the whole process; absent goes back to the environment.
    static void setPreferredLanguages(std::optional<std::vector<std::string>> languages);

    // The list an environment gives, with `lookup` standing in for getenv.
    using EnvironmentLookup = std::function<const char*(const char* name)>;
    static std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup);

    // "de_DE.UTF-8@euro" -> "de-DE"; absent for "C", "POSIX" and empty names.
    static std::optional<std::string> languageTagFromPOSIXLocale(std::string_view name);
};

}  // namespace ox
