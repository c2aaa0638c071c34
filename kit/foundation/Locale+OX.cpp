/*
 * Gives the first of the user's preferred languages, or the first of the main bundle's preferred
 * localizations. Both pass through the kit's nullability check, so an empty list yields nullopt
 * and one log line.
 */
#include "kit/foundation/Locale+OX.h"

#include <vector>

#include "kit/logging/OXNullability.h"
#include "platform/bundle/Bundle.h"
#include "platform/locale/Locale.h"

namespace ox {

namespace {

// Copies the first entry, so the result does not depend on the list's lifetime.
std::optional<std::string> first(const std::vector<std::string>& list) {
    std::optional<std::string> result = list.empty() ? std::nullopt : std::optional(list.front());
    return ox_checkNonnull(result);
}

}  // namespace

std::optional<std::string> ox_preferredLanguage() { return first(Locale::preferredLanguages()); }

std::optional<std::string> ox_currentAppLanguage() { return first(Bundle::main()->preferredLocalizations()); }

}  // namespace ox
