/*
 * Locates the program's data folder and picks the main bundle from, in order, an explicit path,
 * the OX_MAIN_BUNDLE variable or the installed sample, then reads that bundle's Info.plist for its
 * transport-security policy and app name. The last two functions read ox::Bundle::main(), so they
 * follow chooseMainBundle.
 */
#include "apps/wrenfall-notify/DataFiles.h"

#include <cstdlib>
#include <system_error>

#include "platform/bundle/Bundle.h"
#include "platform/net/AppTransportSecurity.h"

namespace wrfnotify {

namespace fs = std::filesystem;

std::optional<fs::path> dataDirectory() {
    std::error_code ec;
    // Linux only: the link names the running executable; without it there is no folder to search
    // from.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const fs::path programDir = program.parent_path();
    // The installed layout is tried before the build-tree one; either the bundle or the payloads
    // folder alone qualifies, and an error while checking counts as absent.
    for (const fs::path& candidate : {programDir.parent_path() / "share" / "wrenfall", programDir / "examples"}) {
        if (fs::is_directory(candidate / "WrenfallNotify.bundle", ec) || fs::is_directory(candidate / "payloads", ec))
            return candidate;
    }
    return std::nullopt;
}

bool chooseMainBundle(const std::optional<fs::path>& bundle, std::string* problem) {
    if (bundle) {
        // Taken as given, with no check that it exists.
        ox::Bundle::setMainBundlePath(*bundle);
        return true;
    }
    std::error_code ec;
    if (const char* env = std::getenv("OX_MAIN_BUNDLE"); env && *env) {
        // Accepted without setting the main bundle path here.
        if (fs::is_directory(env, ec)) return true;
        *problem = std::string("OX_MAIN_BUNDLE names ") + env + ", which is not a directory";
        return false;
    }
    const auto data = dataDirectory();
    // The data folder may have been chosen for its payloads alone, so the bundle is checked again.
    if (!data || !fs::is_directory(*data / "WrenfallNotify.bundle", ec)) {
        *problem = "no application bundle: the sample bundle is not installed beside the program "
                   "(share/wrenfall/WrenfallNotify.bundle); give one with --bundle DIR or OX_MAIN_BUNDLE";
        return false;
    }
    ox::Bundle::setMainBundlePath(*data / "WrenfallNotify.bundle");
    return true;
}

void applyTransportSecurityOfMainBundle() {
    const ox::Dictionary& info = ox::Bundle::main()->infoDictionary();
    auto ats = info.find("NSAppTransportSecurity");
    ox::AppTransportSecurity::setProcessDefault(
        ox::AppTransportSecurity::fromDictionary(ats == info.end() ? nullptr : &ats->second));
}

std::string appNameOfMainBundle() {
    const ox::Dictionary& info = ox::Bundle::main()->infoDictionary();
    // The display name wins over the plain name; a value that is not a string, or is empty, is
    // skipped, and the result is empty when neither key helps.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"})
        if (auto it = info.find(key); it != info.end() && it->second.string() && !it->second.string()->empty())
            return *it->second.string();
    return "";
}

}  // namespace wrfnotify
