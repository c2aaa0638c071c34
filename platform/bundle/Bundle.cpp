/*
 * Loads an application bundle. make checks that the directory exists, then load reads Info.plist
 * into info_ and collects the .lproj folder names into a sorted list, recording each read failure
 * instead of failing. The main bundle is one process-wide shared instance, created lazily under a
 * mutex from the explicit path, OX_MAIN_BUNDLE or the compiled-in sample path, and dropped when
 * setMainBundlePath is called. Lookups go through preferredLocalizations, which matches the
 * bundle's folders against the user's languages. String tables are parsed on first use and cached
 * per localization and name under mutex_, which also guards the error list.
 */
#include "platform/bundle/Bundle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/bundle/internal/FileIO.h"
#include "platform/bundle/internal/PropertyListReader.h"
#include "platform/core/Format.h"
#include "platform/core/RegularFile.h"
#include "platform/locale/Locale.h"

#ifndef OX_SAMPLE_MAIN_BUNDLE
#error "OX_SAMPLE_MAIN_BUNDLE must name the sample bundle's directory"
#endif

namespace ox {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultTable = "Localizable";

// Builds a NSCocoaErrorDomain error whose info always carries the path and description; a failure
// reason and an underlying error are added only when given.
ErrorRef fileError(std::int64_t code, const fs::path& path, std::string description,
                   std::optional<std::string> reason = std::nullopt, ErrorRef underlying = nullptr) {
    Dictionary info{{std::string(NSFilePathErrorKey), path.string()},
                    {std::string(NSLocalizedDescriptionKey), std::move(description)}};
    if (reason) info.emplace(std::string(NSLocalizedFailureReasonErrorKey), std::move(*reason));
    if (underlying) info.emplace(std::string(NSUnderlyingErrorKey), Value(underlying));
    return Error::make(std::string(NSCocoaErrorDomain), code, std::move(info));
}

// A relative path that stays inside the directory it is joined to.
bool isContainedRelativePath(const fs::path& p) {
    // Rejects empty and rooted paths. Any ".." component is refused, even one that would stay
    // inside, such as "a/../b".
    if (p.empty() || p.is_absolute() || p.has_root_name()) return false;
    return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

std::string normalizedTag(std::string_view tag) {
    std::string out(tag);
    // "de_DE" becomes "de-de", so underscore and dash spellings in any case compare equal.
    for (char& c : out) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct MainBundleState {
    std::mutex mutex;
    std::optional<fs::path> explicitPath;
    std::shared_ptr<Bundle> bundle;
};

MainBundleState& mainState() {
    static auto* state = new MainBundleState;  // outlives every static destructor that might log through it
    return *state;
}

// Called with the mutex held. An explicit path wins over a non-empty OX_MAIN_BUNDLE, which wins
// over the compiled-in sample path.
fs::path mainBundlePathLocked(const MainBundleState& state) {
    if (state.explicitPath) return *state.explicitPath;
    if (const char* env = std::getenv("OX_MAIN_BUNDLE"); env && *env) return fs::path(env);
    return fs::path(OX_SAMPLE_MAIN_BUNDLE);
}

}  // namespace

Bundle::Bundle(fs::path path) : path_(std::move(path)) {}

std::shared_ptr<Bundle> Bundle::make(fs::path path, ErrorRef* error) {
    std::error_code ec;
    // The error_code overload keeps a failing status check from throwing; any failure counts as no
    // directory.
    if (!fs::is_directory(path, ec)) {
        if (error) *error = fileError(NSFileReadNoSuchFileError, path, "There is no bundle directory at this path.");
        return nullptr;
    }
    std::shared_ptr<Bundle> bundle(new Bundle(std::move(path)));
    // load does not fail; problems go to the error list, so a bundle is returned whenever the
    // directory exists.
    bundle->load();
    return bundle;
}

void Bundle::load() {
    fs::path infoPath = path_ / "Info.plist";
    FileReadFailure why;
    // A missing Info.plist (ENOENT) leaves an empty dictionary without an error. Any other read
    // failure, and any parse failure, is recorded.
    if (std::optional<Bytes> bytes = readRegularFile(infoPath, bundle_detail::kMaxPropertyListSize, &why)) {
        std::string reason;
        std::optional<Value> root = bundle_detail::readPropertyList(*bytes, &reason);
        if (root && root->dictionary()) {
            info_ = *root->dictionary();
        } else {
            // A root that parsed but is not a dictionary gets its own reason; otherwise the
            // parser's reason is used.
            addError(fileError(NSPropertyListReadCorruptError, infoPath,
                               "The bundle's Info.plist could not be read because it is not in the correct format.",
                               root ? "the property list's root is not a dictionary" : reason));
        }
    } else if (why.code != ENOENT) {
        addError(fileError(NSFileReadUnknownError, infoPath, "The bundle's Info.plist could not be read.",
                           "Info.plist " + why.reason,
                           bundle_detail::posixError(why.code, infoPath, "Info.plist could not be opened.", why.reason)));
    }

    std::error_code ec;
    // The error_code overloads end the listing at the first error instead of throwing; folders
    // found before it are kept.
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code typeEc;
        // A failure to read an entry's type just skips that entry; "de.lproj" contributes "de".
        if (p.extension() == ".lproj" && it->is_directory(typeEc)) localizations_.push_back(p.stem().string());
    }
    if (ec) {
        addError(fileError(NSFileReadUnknownError, path_, "The bundle's folders could not be listed.", std::nullopt,
                           bundle_detail::posixError(ec.value(), path_, "The bundle directory could not be read.")));
    }
    // Sorted so the order does not depend on directory iteration.
    std::sort(localizations_.begin(), localizations_.end());
}

std::shared_ptr<Bundle> Bundle::main() {
    MainBundleState& state = mainState();
    std::lock_guard lock(state.mutex);
    // Created once and reused until setMainBundlePath clears it. A path that is no directory still
    // yields an empty Bundle carrying make's error, so main() never returns null.
    if (!state.bundle) {
        fs::path path = mainBundlePathLocked(state);
        ErrorRef error;
        state.bundle = make(path, &error);
        if (!state.bundle) {
            state.bundle.reset(new Bundle(path));
            state.bundle->addError(error);
        }
    }
    return state.bundle;
}

void Bundle::setMainBundlePath(std::optional<fs::path> path) {
    MainBundleState& state = mainState();
    std::lock_guard lock(state.mutex);
    state.explicitPath = std::move(path);
    // Dropping the cached bundle makes the next main() rebuild it from the new choice; holders of
    // the old pointer keep that bundle.
    state.bundle.reset();
}

fs::path Bundle::mainBundlePath() {
    MainBundleState& state = mainState();
    std::lock_guard lock(state.mutex);
    return mainBundlePathLocked(state);
}

std::shared_ptr<Bundle> Bundle::forClass(const Class&) { return main(); }

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto it = info_.find("CFBundleIdentifier");
    if (it == info_.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

std::optional<std::string> Bundle::developmentLocalization() const {
    auto it = info_.find("CFBundleDevelopmentRegion");
    if (it == info_.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    // A localized InfoPlist.strings entry wins over Info.plist and is returned as a string Value.
    if (std::optional<std::string> localized = lookup(key, "InfoPlist")) return Value(std::move(*localized));
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type) const {
    std::string file(name);
    if (!type.empty()) file.append(".").append(type);
    // Checks the joined name, so "sub/x" is allowed while "../x" or "/etc/x" gives nothing.
    if (!isContainedRelativePath(file)) return std::nullopt;
    std::error_code ec;
    if (fs::path p = path_ / file; fs::exists(p, ec)) return p;
    // The top level was searched first; each preferred localization's folder follows, in order.
    for (const std::string& loc : preferredLocalizations()) {
        if (fs::path p = path_ / (loc + ".lproj") / file; fs::exists(p, ec)) return p;
    }
    return std::nullopt;
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view localization) const {
    std::string file(name);
    if (!type.empty()) file.append(".").append(type);
    std::string folder = std::string(localization) + ".lproj";
    // The localization also becomes a path component, so ".." there is refused as well.
    if (!isContainedRelativePath(file) || !isContainedRelativePath(folder)) return std::nullopt;
    std::error_code ec;
    if (fs::path p = path_ / file; fs::exists(p, ec)) return p;
    if (fs::path p = path_ / folder / file; fs::exists(p, ec)) return p;
    return std::nullopt;
}

std::vector<std::string> Bundle::preferredLocalizationsFromArray(const std::vector<std::string>& localizations,
                                                                 const std::vector<std::string>& preferences) {
    std::vector<std::string> candidates;
    // "Base" is left out of the candidates so it never matches.
    for (const std::string& l : localizations)
        if (l != "Base") candidates.push_back(l);

    std::vector<std::string> result;
    auto take = [&](const std::string& l) {
        if (std::find(result.begin(), result.end(), l) == result.end()) result.push_back(l);
    };
    auto findTag = [&](const std::string& tag) -> const std::string* {
        for (const std::string& l : candidates)
            if (normalizedTag(l) == tag) return &l;
        return nullptr;
    };
    for (const std::string& preference : preferences) {
        std::string tag = normalizedTag(preference);
        const std::string* match = nullptr;
        // Trims subtags from the end: the preference "de-DE-1996" tries "de-de-1996", then
        // "de-de", then "de".
        for (std::string t = tag; !t.empty() && !match;) {
            match = findTag(t);
            std::size_t dash = t.rfind('-');
            t = dash == std::string::npos ? std::string() : t.substr(0, dash);
        }
        if (!match) {
            // Fallback to a localization that extends the bare language, such as "de" matching
            // "de-AT" when there is no "de" folder; the first such entry in the given order wins.
            std::string language = tag.substr(0, tag.find('-'));
            for (const std::string& l : candidates) {
                if (normalizedTag(l).starts_with(language + "-")) {
                    match = &l;
                    break;
                }
            }
        }
        // take keeps the first occurrence only, so two preferences that map to one folder add it
        // once.
        if (match) take(*match);
    }
    return result;
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    std::vector<std::string> result = preferredLocalizationsFromArray(localizations_, Locale::preferredLanguages());
    // The development localization is appended last when missing, so it leads only when no
    // preference matched.
    if (std::optional<std::string> dev = developmentLocalization();
        dev && std::find(result.begin(), result.end(), *dev) == result.end()) {
        result.push_back(*dev);
    }
    return result;
}

std::shared_ptr<const StringsTable> Bundle::table(const std::string& localization, std::string_view name) const {
    // The key joins localization and name; the top-level table uses an empty localization, giving
    // "/Localizable".
    std::string cacheKey = localization + "/" + std::string(name);
    std::lock_guard lock(mutex_);
    if (auto it = tables_.find(cacheKey); it != tables_.end()) return it->second;

    // An empty table is cached even when the file is absent or unreadable, so each failure is
    // recorded once and not retried.
    auto table = std::make_shared<StringsTable>();
    std::string file = std::string(name) + ".strings";
    fs::path relative = localization.empty() ? fs::path(file) : fs::path(localization + ".lproj") / file;
    // The filename check rejects table names containing a slash, which would otherwise reach a
    // nested file.
    if (isContainedRelativePath(relative) && relative.filename() == file) {
        fs::path path = path_ / relative;
        FileReadFailure why;
        // A missing file (ENOENT), or a path component that is not a directory (ENOTDIR), leaves
        // the table empty without an error; other failures are recorded.
        if (std::optional<Bytes> bytes = readRegularFile(path, bundle_detail::kMaxStringsTableSize, &why)) {
            *table = StringsTable::parse(*bytes);
            // A parse fault keeps the entries read before it and records one error.
            if (table->failure()) {
                errors_.push_back(fileError(
                    NSFileReadCorruptFileError, path,
                    stringWithFormat("The string table \"%@\" could not be read completely.", relative.string()),
                    *table->failure()));
            }
        } else if (why.code != ENOENT && why.code != ENOTDIR) {
            errors_.push_back(fileError(
                NSFileReadUnknownError, path,
                stringWithFormat("The string table \"%@\" could not be read.", relative.string()),
                relative.string() + " " + why.reason,
                bundle_detail::posixError(why.code, path, "The string table could not be opened.", why.reason)));
        }
    }
    // Storing under the same lock as the lookup keeps two threads from loading one table twice.
    tables_.emplace(std::move(cacheKey), table);
    return table;
}

std::optional<std::string> Bundle::lookup(std::string_view key, std::string_view tableName) const {
    // The best localization only: a key it lacks is not looked for in the
    // development region, whose text would be in another language.
    std::vector<std::string> localizations = preferredLocalizations();
    if (!localizations.empty()) {
        if (const std::string* s = table(localizations.front(), tableName)->find(key)) return *s;
    }
    // The top-level table, outside any .lproj folder, is the fallback for keys the best
    // localization lacks.
    if (const std::string* s = table("", tableName)->find(key)) return *s;
    return std::nullopt;
}

std::string Bundle::localizedString(std::string_view key, std::optional<std::string_view> value,
                                    std::optional<std::string_view> tableName) const {
    // An empty table name falls back to Localizable, as an absent one does.
    std::string_view name = tableName && !tableName->empty() ? *tableName : kDefaultTable;
    if (std::optional<std::string> found = lookup(key, name)) return std::move(*found);
    // An empty value counts as absent, so the key itself is returned.
    return std::string(value && !value->empty() ? *value : key);
}

void Bundle::addError(ErrorRef error) const {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(error));
}

std::vector<ErrorRef> Bundle::loadErrors() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers read it without holding the lock.
    return errors_;
}

}  // namespace ox
