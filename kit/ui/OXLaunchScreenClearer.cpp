#include "kit/ui/OXLaunchScreenClearer.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "kit/foundation/Bundle+OX.h"
#include "kit/logging/OXLogger.h"
#include "kit/storage/OXKeyValuePersistentStorage.h"
#include "platform/bundle/Bundle.h"
#include "platform/core/Exception.h"
#include "platform/storage/FileManager.h"

namespace ox {

OXLaunchScreenClearer::OXLaunchScreenClearer()
    : OXLaunchScreenClearer(ox_shortVersionString(*Bundle::main()), std::make_shared<OXUserDefaultsStorage>(),
                            OXPath::pathWithBaseDirectory(OXPathBaseDirectoryLibrary, "SplashBoard")) {}

OXLaunchScreenClearer::OXLaunchScreenClearer(std::optional<std::string> currentVersion,
                                             std::shared_ptr<OXKeyValuePersistentStorage> persistentStorage,
                                             OXPath::Ref splashBoardCachePath)
    : currentVersion_(std::move(currentVersion)),
      persistentStorage_(std::move(persistentStorage)),
      splashBoardCachePath_(std::move(splashBoardCachePath)) {
    OX_PARAMETER_ASSERT(persistentStorage_ != nullptr, "");
    OX_PARAMETER_ASSERT(splashBoardCachePath_ != nullptr, "");
}

void OXLaunchScreenClearer::clearIfNeededWithDefaults() { OXLaunchScreenClearer().clearIfNeeded(); }

void OXLaunchScreenClearer::clearIfNeeded() {
    std::optional<std::string> last = loadLastClearVersion();
    if (last && currentVersion_ && *last == *currentVersion_) return;
    ErrorRef error;
    if (clearSplashScreenCache(&error)) {
        storeLastClearVersion();
    } else {
        OX_LOG_ERROR("Failed to clear launch screen: %@", error);
    }
}

std::optional<std::string> OXLaunchScreenClearer::loadLastClearVersion() {
    std::optional<Value> stored = persistentStorage_->objectForKey(OXLastSplashScreenCacheClearVersionKey);
    if (!stored || !stored->string()) return std::nullopt;
    return *stored->string();
}

void OXLaunchScreenClearer::storeLastClearVersion() {
    // Without a version there is nothing to remember: the key is removed, so
    // the next launch clears again.
    persistentStorage_->setObject(currentVersion_ ? Value(*currentVersion_) : Value(),
                                  OXLastSplashScreenCacheClearVersionKey);
}

bool OXLaunchScreenClearer::clearSplashScreenCache(ErrorRef* error) {
    const std::string path = splashBoardCachePath_->path();
    struct stat st {};
    // A symbolic link is itself what is there, and is removed, never followed.
    // Only a path that surely names nothing counts as cleared; one that cannot
    // be looked at goes on to the removal, which reports why.
    if (::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!ec) return true;
    if (error) {
        const int code = ec.category() == std::generic_category() || ec.category() == std::system_category()
                             ? ec.value()
                             : EIO;
        *error = FileManager::posixError(code, path, "The launch-screen cache at " + path + " could not be removed.");
    }
    return false;
}

}  // namespace ox
