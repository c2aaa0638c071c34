#pragma once
// Deletes the platform's cached launch-screen snapshots once per application
// version, so that a launch screen changed by an update is shown instead of
// the old snapshot. The cache is the directory Library/SplashBoard of the
// application container; the version of the last successful clearing is kept
// in a key-value store under "lastSplashScreenCacheClearVersionKey".
//
//   ox::OXLaunchScreenClearer::clearIfNeededWithDefaults();   // early in start-up
//
//   // the same with chosen parts:
//   ox::OXLaunchScreenClearer clearer("2.1", storage,
//       ox::OXPath::pathWithBaseDirectory(ox::OXPathBaseDirectoryLibrary, "SplashBoard"));
//   clearer.clearIfNeeded();
//
// A cache that cannot be deleted is logged at ERROR as "Failed to clear launch
// screen: <error>" (category "DEDiv") and nothing is stored, so the next launch
// tries again; clearing never raises or stops the caller. Deleting stops at
// the first entry that cannot be removed and leaves the rest.
//
// Threading: any thread, as far as the store allows; two clearers running at
// once on the same cache may both delete it.

#include <memory>
#include <optional>
#include <string>

#include "kit/storage/OXPath.h"
#include "platform/core/Error.h"

namespace ox {

class OXKeyValuePersistentStorage;

inline constexpr const char* OXLastSplashScreenCacheClearVersionKey = "lastSplashScreenCacheClearVersionKey";

class OXLaunchScreenClearer {
public:
    // The main bundle's short version text (absent, after the kit's nullability
    // line, when the bundle has none), the standard user defaults and
    // Library/SplashBoard.
    OXLaunchScreenClearer();
    // An absent version clears on every call and stores nothing.
    OXLaunchScreenClearer(std::optional<std::string> currentVersion,
                          std::shared_ptr<OXKeyValuePersistentStorage> persistentStorage, OXPath::Ref splashBoardCachePath);

    // Runs clearIfNeeded() of a clearer made with the defaults.
    static void clearIfNeededWithDefaults();

    void clearIfNeeded();
    // The stored version when it is a text, else absent.
    std::optional<std::string> loadLastClearVersion();
    void storeLastClearVersion();
    // True when nothing is at the cache path or it was deleted; false with the
    // deletion's POSIX-domain record (with the cache's path).
    bool clearSplashScreenCache(ErrorRef* error = nullptr);

    const std::optional<std::string>& currentVersion() const { return currentVersion_; }
    const std::shared_ptr<OXKeyValuePersistentStorage>& persistentStorage() const { return persistentStorage_; }
    const OXPath::Ref& splashBoardCachePath() const { return splashBoardCachePath_; }

private:
    std::optional<std::string> currentVersion_;
    std::shared_ptr<OXKeyValuePersistentStorage> persistentStorage_;
    OXPath::Ref splashBoardCachePath_;
};

}  // namespace ox
