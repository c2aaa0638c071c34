#pragma once
// Tells at the start of a run whether the previous run was killed: it vanished
// without crashing, without an intentional quit, without the termination
// notice, and with the same application and operating-system versions. The
// bookkeeping lives in user defaults ("OXBundleVersionKey", "OXOSVersionKey",
// "OXRunIdentifierKey", "OXAppWasTerminatedKey", "OXAppWasInBackgroundKey",
// "OXAppReceivedMemoryWarningKey", "OXReceivedMainThreadWatchdogWarningKey"),
// kept current by the application lifecycle notifications of the default
// notification centre.
//
//   auto kill = ox::OXKillDetector::sharedInstance().startWithRunIdentifier(ox::UUID(), crashReporterSawCrash);
//   if (kill) log("previous run killed, in foreground: %d", kill->wasInForeground());
//
// Threading: start once per run, early; the lifecycle handlers run where the
// notifications are raised; the store synchronises its own writes.

#include <memory>
#include <string>
#include <vector>

#include "kit/diagnostics/OXKill.h"
#include "kit/diagnostics/OXQuitDetector.h"
#include "platform/storage/UserDefaults.h"
#include "platform/system/NotificationCenter.h"

namespace ox {

class OXKillDetector {
public:
    // The standard store, a quit detector in the application-support directory,
    // the main bundle's "short version.build" and this system's version.
    static OXKillDetector& sharedInstance();

    OXKillDetector(std::shared_ptr<OXQuitDetector> quitDetector, std::string applicationVersion,
                   std::string operatingSystemVersion, UserDefaults& defaults);

    std::shared_ptr<const OXKill> startWithRunIdentifier(const UUID& runIdentifier, bool didCrash);

    void applicationWillTerminate();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidReceiveMemoryWarning();

private:
    std::shared_ptr<OXQuitDetector> quitDetector_;
    std::string applicationVersion_;
    std::string operatingSystemVersion_;
    UserDefaults& defaults_;
    std::vector<NotificationCenter::Token> observations_;
};

}  // namespace ox
