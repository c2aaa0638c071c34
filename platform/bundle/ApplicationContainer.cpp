#include "platform/bundle/ApplicationContainer.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

// Opens (creating when missing) the directory `name` inside `parent` without
// following a symbolic link; -1 with errno set otherwise.
int openOrMakeDirectoryAt(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    // Linux reports a link opened this way as "not a directory"; name the link.
    if (fd < 0 && errno == ENOTDIR && ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        errno = ELOOP;
    return fd;
}

}  // namespace

FileDescriptor ApplicationContainer::openDirectory(const fs::path& dir, ErrorRef* error) const {
    auto fail = [&](int code, const fs::path& where) {
        // O_NOFOLLOW on a link reports ELOOP; say what it means here.
        if (error)
            *error = bundle_detail::posixError(code, where,
                                               code == ELOOP ? "A symbolic link stands in place of the application's directory."
                                                             : "The application's directory could not be created.");
        return FileDescriptor();
    };
    const fs::path relative = dir.lexically_relative(home_);
    if (relative.empty() || *relative.begin() == "..") return fail(EINVAL, dir);
    // The home may be reached through links (it is the caller's choice); nothing below it is.
    std::error_code ec;
    fs::create_directories(home_, ec);
    if (ec) return fail(ec.value(), home_);
    FileDescriptor current(::open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) return fail(errno, home_);
    fs::path reached = home_;
    for (const auto& component : relative) {
        if (component == ".") continue;
        reached /= component;
        FileDescriptor next(openOrMakeDirectoryAt(current.get(), component.c_str()));
        if (!next) return fail(errno, reached);
        current = std::move(next);
    }
    return current;
}

bool ApplicationContainer::createDirectories(ErrorRef* error) const {
    for (const fs::path& dir : {library(), applicationSupport(), caches(), documents(), tmp()}) {
        if (!openDirectory(dir, error)) return false;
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
