#pragma once
// An application bundle: a directory holding Info.plist (XML or binary) and
// per-language resources in <language>.lproj folders, string tables among them
// (<Table>.strings, see StringsTable.h). The main bundle is the program's own;
// it is chosen at start-up from OX_MAIN_BUNDLE, unless a program or test sets a
// path, and defaults to the sample bundle in the source tree's examples/.
//
// A bundle never fails half-way: a missing Info.plist reads as an empty
// dictionary; a malformed Info.plist or string table leaves out what could not be
// read (all of Info.plist; the entries from the fault on, for a table) and adds
// an error record to loadErrors(). String tables are read on first use.
//
//   auto bundle = ox::Bundle::main();
//   std::optional<ox::Value> v = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
//   std::string title = bundle->localizedString("Show me", std::nullopt, std::nullopt);
//   std::optional<std::filesystem::path> p = bundle->pathForResource("config", "json");
//
// Threading: any thread; a bundle is immutable apart from its table cache and
// error list, which are guarded.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle/StringsTable.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

class Class;

// Codes of NSCocoaErrorDomain (platform/core/Error.h) that bundles use.
inline constexpr std::int64_t NSFileReadUnknownError = 256;
inline constexpr std::int64_t NSFileReadCorruptFileError = 259;
inline constexpr std::int64_t NSFileReadNoSuchFileError = 260;
inline constexpr std::int64_t NSPropertyListReadCorruptError = 3840;

class Bundle {
public:
    // Null (and a NSFileReadNoSuchFileError record) when the path is no directory.
    static std::shared_ptr<Bundle> make(std::filesystem::path path, ErrorRef* error = nullptr);

    // The program's bundle. Never null: a main bundle path that is no directory
    // gives an empty bundle whose loadErrors() say so.
    static std::shared_ptr<Bundle> main();
    // Chooses the main bundle for the whole process (absent: OX_MAIN_BUNDLE, else
    // the sample bundle). Takes effect at the next main().
    static void setMainBundlePath(std::optional<std::filesystem::path> path);
    // The path main() uses: the one set, else OX_MAIN_BUNDLE, else the sample bundle.
    static std::filesystem::path mainBundlePath();
    // Every class is linked into the program, so this is the main bundle.
    static std::shared_ptr<Bundle> forClass(const Class& cls);

    const std::filesystem::path& bundlePath() const { return path_; }
    std::optional<std::string> bundleIdentifier() const;  // CFBundleIdentifier, when a text

    const Dictionary& infoDictionary() const { return info_; }
    // The value in the best localization's InfoPlist.strings, else the one in Info.plist.
    std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const;

    // The resource "<name>.<type>" (just name when type is empty): first at the
    // bundle's top level, then in each preferred localization's folder. Absent
    // when not found, and for names that are absolute or climb out with "..".
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type) const;
    // Looks at the top level, then in the given localization's folder only.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view localization) const;

    // The names of the bundle's .lproj folders, sorted ("Base", "de", "en").
    const std::vector<std::string>& localizations() const { return localizations_; }
    // CFBundleDevelopmentRegion, when a text.
    std::optional<std::string> developmentLocalization() const;
    // The bundle's localizations that match the user's preferred languages
    // (ox::Locale), in the user's order, then the development localization.
    // Possibly empty.
    std::vector<std::string> preferredLocalizations() const;
    // For each preference in order, the best of `localizations`: the same tag
    // ("de-DE" and "de_DE" are the same, case does not matter), else the tag with
    // subtags dropped from the end ("de-DE" -> "de"), else one that extends the
    // language ("de" -> "de-AT"). "Base" never matches.
    static std::vector<std::string> preferredLocalizationsFromArray(const std::vector<std::string>& localizations,
                                                                    const std::vector<std::string>& preferences);

    // The text for the key in the table ("Localizable" when none or empty) of the
    // best localization (the first preferred one: the development localization
    // only when none matches the user's languages), else of the top-level table.
    // Not found: `value`, or the key when `value` is absent or empty.
    std::string localizedString(std::string_view key, std::optional<std::string_view> value,
                                std::optional<std::string_view> table) const;

    // What could not be read so far (Info.plist at creation, tables as they are loaded).
    std::vector<ErrorRef> loadErrors() const;

private:
    explicit Bundle(std::filesystem::path path);
    void load();
    // The table of one localization ("" for the top level), loaded on first use.
    std::shared_ptr<const StringsTable> table(const std::string& localization, std::string_view name) const;
    std::optional<std::string> lookup(std::string_view key, std::string_view table) const;
    void addError(ErrorRef error) const;

    std::filesystem::path path_;
    Dictionary info_;
    std::vector<std::string> localizations_;

    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const StringsTable>, std::less<>> tables_;
    mutable std::vector<ErrorRef> errors_;
};

}  // namespace ox
