/*
 * Finds and opens the preview module at run time and hands back its render entry point.
 * moduleCandidates builds the paths to try from the running program's own location. load tries
 * them in order and stops at the first file that exists. loadPreviewModule runs load once per
 * process and keeps the outcome, a function or a failure text, for every later call.
 */
#include <dlfcn.h>

#include <system_error>
#include <vector>

#include "apps/wrenfall-notify/PreviewModule.h"

#ifndef WRENFALL_LIBDIR
#define WRENFALL_LIBDIR "lib"
#endif
#ifndef WRENFALL_MULTIARCH
// Empty by default, which leaves the third, multiarch candidate out of the list.
#define WRENFALL_MULTIARCH ""
#endif

// Fontconfig, loaded with the module, keeps its font cache for the life of the
// process and never frees it; leak checking in sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace wrfnotify {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> moduleCandidates() {
    std::error_code ec;
    // /proc/self/exe resolves to the executable's real path. If it cannot be read there are no
    // candidates, and load reports the not-installed text with an empty list of places.
    const fs::path programDir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) return {};
    std::vector<fs::path> candidates{programDir / kPreviewModuleName,
                                     programDir.parent_path() / WRENFALL_LIBDIR / "wrenfall" / kPreviewModuleName};
    if (*WRENFALL_MULTIARCH)
        candidates.push_back(programDir.parent_path() / "lib" / WRENFALL_MULTIARCH / "wrenfall" / kPreviewModuleName);
    return candidates;
}

struct Loaded {
    RenderPreviewFunction render = nullptr;
    std::string problem;
};

Loaded load() {
    Loaded loaded;
    std::string looked;
    for (const fs::path& candidate : moduleCandidates()) {
        std::error_code ec;
        if (!fs::exists(candidate, ec)) {
            // Only the directories of missing files are collected, joined by ", ", for the
            // not-installed message.
            looked += (looked.empty() ? "" : ", ") + candidate.parent_path().string();
            continue;
        }
        // RTLD_NOW resolves every symbol at open, so a module with missing dependencies fails here
        // rather than on its first call. A file that exists but will not open ends the search;
        // later candidates are not tried.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = dlerror();
            loaded.problem = "cannot load the preview module " + candidate.string() + ": " + (why ? why : "unknown");
            return loaded;
        }
        loaded.render = reinterpret_cast<RenderPreviewFunction>(dlsym(module, kRenderPreviewSymbol));
        if (!loaded.render)
            loaded.problem = "cannot load the preview module " + candidate.string() + ": it has no " +
                             kRenderPreviewSymbol;
        return loaded;
    }
    loaded.problem = std::string("the preview module ") + kPreviewModuleName +
                     " is not installed beside the program (looked in " + looked + ")";
    return loaded;
}

}  // namespace

RenderPreviewFunction loadPreviewModule(std::string* problem) {
    // A function-local static is initialised once, even under concurrent first calls. A failure is
    // cached too, so the load is never retried.
    static const Loaded loaded = load();
    if (!loaded.render && problem) *problem = loaded.problem;
    return loaded.render;
}

}  // namespace wrfnotify
