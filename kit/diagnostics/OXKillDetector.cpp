/*
 * Judges at start-up whether the previous run was killed, by comparing what that run left in user
 * defaults with this run's versions and its crash and quit state, then overwrites those values for
 * the next run. startWithRunIdentifier also registers lifecycle observers whose handlers keep the
 * terminated, background and memory-warning flags current during the run. The old values must be
 * read before they are reset, so the order inside startWithRunIdentifier matters.
 */
#include "kit/diagnostics/OXKillDetector.h"

#include "kit/foundation/Bundle+OX.h"
#include "kit/logging/OXNullability.h"
#include "platform/bundle/Bundle.h"
#include "platform/system/Application.h"
#include "platform/system/ProcessInfo.h"

namespace ox {

namespace {

// These key names are stored on disk; renaming one means the next run finds nothing under it,
// which blocks a kill verdict.
constexpr const char* kBundleVersionKey = "OXBundleVersionKey";
constexpr const char* kOSVersionKey = "OXOSVersionKey";
constexpr const char* kRunIdentifierKey = "OXRunIdentifierKey";
constexpr const char* kTerminatedKey = "OXAppWasTerminatedKey";
constexpr const char* kBackgroundKey = "OXAppWasInBackgroundKey";
constexpr const char* kMemoryWarningKey = "OXAppReceivedMemoryWarningKey";
// Only reset to false at each start here; this file never reads it.
constexpr const char* kWatchdogWarningKey = "OXReceivedMainThreadWatchdogWarningKey";

}  // namespace

OXKillDetector& OXKillDetector::sharedInstance() {
    // Built once on first use, with thread-safe static initialisation, and never deleted, so the
    // returned reference stays valid through static destruction.
    static OXKillDetector* shared = [] {
        std::string version;
        if (auto bundle = Bundle::main()) {
            version = ox_shortVersionString(*bundle).value_or("(null)") + "." +
                      ox_buildNumberString(*bundle).value_or("(null)");
        }
        OperatingSystemVersion os = ProcessInfo::operatingSystemVersion();
        std::string osText = std::to_string(os.majorVersion) + "." + std::to_string(os.minorVersion) + "." +
                             std::to_string(os.patchVersion);
        return new OXKillDetector(std::make_shared<OXQuitDetector>(), version, osText, UserDefaults::standard());
    }();
    return *shared;
}

OXKillDetector::OXKillDetector(std::shared_ptr<OXQuitDetector> quitDetector, std::string applicationVersion,
                               std::string operatingSystemVersion, UserDefaults& defaults)
    : quitDetector_(std::move(quitDetector)),
      applicationVersion_(std::move(applicationVersion)),
      operatingSystemVersion_(std::move(operatingSystemVersion)),
      defaults_(defaults) {}

std::shared_ptr<const OXKill> OXKillDetector::startWithRunIdentifier(const UUID& runIdentifier, bool didCrash) {
    auto& center = NotificationCenter::defaultCenter();
    // Each observer captures this, and each call appends a further set of tokens, so calling start
    // twice registers every handler twice.
    observations_.push_back(center.addObserver(std::string(Application::willTerminateNotification),
                                               [this](const Notification&) { applicationWillTerminate(); }));
    observations_.push_back(center.addObserver(std::string(Application::didEnterBackgroundNotification),
                                               [this](const Notification&) { applicationDidEnterBackground(); }));
    observations_.push_back(center.addObserver(std::string(Application::willEnterForegroundNotification),
                                               [this](const Notification&) { applicationWillEnterForeground(); }));
    observations_.push_back(center.addObserver(std::string(Application::didReceiveMemoryWarningNotification),
                                               [this](const Notification&) { applicationDidReceiveMemoryWarning(); }));

    // Short-circuits when there is no quit detector; the tests show start() reporting an
    // intentional-quit mark from the previous run and removing it.
    bool quit = quitDetector_ && quitDetector_->start();
    bool terminated = defaults_.boolForKey(kTerminatedKey);
    // An absent stored string, as on a first run, never equals the current version, so a first run
    // never reports a kill.
    bool sameApplication = defaults_.stringForKey(kBundleVersionKey) == applicationVersion_;
    bool sameSystem = defaults_.stringForKey(kOSVersionKey) == operatingSystemVersion_;

    std::shared_ptr<const OXKill> kill;
    if (!didCrash && !quit && !terminated && sameApplication && sameSystem) {
        bool background = defaults_.boolForKey(kBackgroundKey);
        bool memory = defaults_.boolForKey(kMemoryWarningKey);
        if (std::optional<std::string> stored = defaults_.stringForKey(kRunIdentifierKey)) {
            std::optional<UUID> identifier = UUID::parse(*stored);
            // An unparsable stored identifier still reports the kill, with the identifier absent.
            if (!identifier) OXLogNullability();
            // The stored flag records background, so it is inverted to give wasInForeground.
            kill = std::make_shared<const OXKill>(identifier, !background, memory);
        }
    }

    // Written on every start, whatever was found; clearing the flags means a run that never
    // backgrounds is judged to be in the foreground.
    defaults_.setObject(Value(applicationVersion_), kBundleVersionKey);
    defaults_.setObject(Value(operatingSystemVersion_), kOSVersionKey);
    defaults_.setObject(Value(false), kTerminatedKey);
    defaults_.setObject(Value(false), kBackgroundKey);
    defaults_.setObject(Value(false), kMemoryWarningKey);
    defaults_.setObject(Value(false), kWatchdogWarningKey);
    defaults_.setObject(Value(runIdentifier.string()), kRunIdentifierKey);
    return kill;
}

void OXKillDetector::applicationWillTerminate() { defaults_.setObject(Value(true), kTerminatedKey); }
void OXKillDetector::applicationDidEnterBackground() { defaults_.setObject(Value(true), kBackgroundKey); }
// Clears the background flag, so a run that went to the background and came back is reported in
// the foreground.
void OXKillDetector::applicationWillEnterForeground() { defaults_.setObject(Value(false), kBackgroundKey); }
void OXKillDetector::applicationDidReceiveMemoryWarning() { defaults_.setObject(Value(true), kMemoryWarningKey); }

OX_REGISTER_CLASS(OXKill, c) {
    c.storedProperty("runIdentifier", [](const OXKill& k) { return k.runIdentifier(); });
    c.storedProperty("wasInForeground", [](const OXKill& k) { return k.wasInForeground(); });
    c.storedProperty("receivedMemoryWarning", [](const OXKill& k) { return k.receivedMemoryWarning(); });
}

}  // namespace ox
