/*
 * Reports preferred languages from a process-wide override guarded by a mutex or, when none is
 * set, from LANGUAGE and the first non-empty locale variable, read fresh on each call. POSIX
 * locale names become language tags: the codeset and modifier are dropped and underscores are
 * swapped for hyphens.
 */
#include "platform/locale/Locale.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace ox {

namespace {

std::mutex gOverrideMutex;
std::optional<std::vector<std::string>> gOverride;

// A linear search keeps the first position of each tag and drops later duplicates.
void appendUnique(std::vector<std::string>& list, std::string tag) {
    if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(std::move(tag));
}

}  // namespace

std::optional<std::string> Locale::languageTagFromPOSIXLocale(std::string_view name) {
    // Codeset and modifier say nothing about the language.
    name = name.substr(0, name.find_first_of(".@"));
    // Example: sv_SE@euro is cut to sv_SE and becomes sv-SE, while C.UTF-8 is cut to C and gives
    // nothing.
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    std::string tag(name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

std::vector<std::string> Locale::preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup) {
    auto read = [&](const char* name) -> std::string_view {
        const char* v = lookup(name);
        return v ? std::string_view(v) : std::string_view();
    };
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty value counts as unset, so LC_ALL set to empty falls through to LC_MESSAGES.
        locale = read(name);
        if (!locale.empty()) break;
    }
    std::optional<std::string> localeTag = languageTagFromPOSIXLocale(locale);

    std::vector<std::string> result;
    // As with gettext, LANGUAGE is ignored when the locale itself is "C": such a
    // process has asked for untranslated text.
    if (localeTag) {
        std::string_view list = read("LANGUAGE");
        // Empty entries, as in ::it::de:, give empty names, which the tag conversion rejects.
        while (!list.empty()) {
            std::size_t colon = list.find(':');
            if (auto tag = languageTagFromPOSIXLocale(list.substr(0, colon))) appendUnique(result, std::move(*tag));
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        // The locale's own tag comes last, and only when LANGUAGE did not already name it.
        appendUnique(result, std::move(*localeTag));
    }
    return result;
}

std::vector<std::string> Locale::preferredLanguages() {
    {
        std::lock_guard lock(gOverrideMutex);
        // An explicitly set empty list still wins over the environment.
        if (gOverride) return *gOverride;
    }
    return preferredLanguagesFromEnvironment([](const char* name) { return std::getenv(name); });
}

void Locale::setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(gOverrideMutex);
    gOverride = std::move(languages);
}

}  // namespace ox
