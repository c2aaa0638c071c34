#include "platform/bundle/ApplicationContainer.h"

#include <cstdlib>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

#include "platform/bundle/internal/FileIO.h"

namespace ox {

namespace fs = std::filesystem;

namespace {

struct ContainerState {
    std::mutex mutex;
    std::optional<fs::path> explicitPath;
};

ContainerState& state() {
    static auto* s = new ContainerState;
    return *s;
}

fs::path userHome() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::temp_directory_path();
}

fs::path containerPathLocked(const ContainerState& s) {
    if (s.explicitPath) return *s.explicitPath;
    if (const char* env = std::getenv("OX_CONTAINER"); env && *env) return env;
    // XDG asks to ignore relative values.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "wrenfall";
    return userHome() / ".local" / "share" / "wrenfall";
}

}  // namespace

bool ApplicationContainer::createDirectories(ErrorRef* error) const {
    for (const fs::path& dir : {library(), applicationSupport(), caches(), documents(), tmp()}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            if (error) *error = bundle_detail::posixError(ec.value(), dir, "The application's directory could not be created.");
            return false;
        }
    }
    return true;
}

std::optional<ApplicationContainer> ApplicationContainer::current(ErrorRef* error) {
    // Checked on every call: a tmp or cache directory may be cleared while the program runs.
    ApplicationContainer container(containerPath());
    if (!container.createDirectories(error)) return std::nullopt;
    return container;
}

void ApplicationContainer::setContainerPath(std::optional<fs::path> path) {
    ContainerState& s = state();
    std::lock_guard lock(s.mutex);
    s.explicitPath = std::move(path);
}

fs::path ApplicationContainer::containerPath() {
    ContainerState& s = state();
    std::lock_guard lock(s.mutex);
    return containerPathLocked(s);
}

}  // namespace ox
