/*
 * Reads the version, build number and name from a bundle's information dictionary as optional
 * text, and finds resources by their full file name. The three reads share one helper that drops
 * any value that is not text. It passes the result through the kit's nullability check, so an
 * empty result is also logged. The resource lookup splits the file name into a name and a type
 * before asking the bundle.
 */
#include "kit/foundation/Bundle+OX.h"

#include "kit/logging/OXNullability.h"

namespace ox {

namespace {

// A missing key and a non-text value, such as an integer, both end as nullopt. ox_checkNonnull
// hands back what it gets, and the tests expect one nullability log line for an empty value.
std::optional<std::string> infoText(const Bundle& bundle, std::string_view key) {
    std::optional<Value> value = bundle.objectForInfoDictionaryKey(key);
    std::optional<std::string> text = value && value->string() ? std::optional(*value->string()) : std::nullopt;
    return ox_checkNonnull(text);
}

}  // namespace

std::optional<std::string> ox_shortVersionString(const Bundle& bundle) {
    return infoText(bundle, "CFBundleShortVersionString");
}

std::optional<std::string> ox_buildNumberString(const Bundle& bundle) { return infoText(bundle, "CFBundleVersion"); }

std::optional<std::string> ox_bundleName(const Bundle& bundle) { return infoText(bundle, "CFBundleName"); }

// Splits at the last dot, for example "archive.tar.gz" becomes "archive.tar" and "gz". A name with
// no dot, a leading dot as in ".env", or a trailing dot ("file.") is passed whole with an empty
// type.
std::optional<std::filesystem::path> ox_pathForResource(const Bundle& bundle, std::string_view fileName) {
    // The extension is what follows the last dot of the last component, unless
    // that dot starts the component (".env" has none).
    std::size_t slash = fileName.rfind('/');
    // The dot search runs over the whole name. Comparing it with the start of the last component
    // stops a dot in a directory, as in "a.b/c", from being taken as the extension.
    std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot <= componentStart || dot + 1 == fileName.size()) {
        return bundle.pathForResource(fileName, "");
    }
    return bundle.pathForResource(fileName.substr(0, dot), fileName.substr(dot + 1));
}

// Looks up the bundle that holds nearClass and then follows the same split rules.
std::optional<std::filesystem::path> ox_pathForResource(std::string_view fileName, const Class& nearClass) {
    return ox_pathForResource(*Bundle::forClass(nearClass), fileName);
}

}  // namespace ox
