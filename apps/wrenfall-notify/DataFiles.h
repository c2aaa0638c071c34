#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace wrfnotify {

// The folder with the sample bundle (WrenfallNotify.bundle) and the demo payloads
// (payloads/), found from the running program's own location: <bin>/../share/wrenfall
// once installed, the "examples" link beside the program in a build tree. Absent
// when neither is there.
std::optional<std::filesystem::path> dataDirectory();

// The main bundle: `bundle` when given, else OX_MAIN_BUNDLE's, else the installed
// sample. False with *problem set when none is usable (said plainly rather than
// run without one).
bool chooseMainBundle(const std::optional<std::filesystem::path>& bundle, std::string* problem);

// The policy the phone applies from the main bundle's Info.plist; the host process stands in for the phone.
void applyTransportSecurityOfMainBundle();

// The name the lock screen shows above the notification.
std::string appNameOfMainBundle();

}  // namespace wrfnotify
