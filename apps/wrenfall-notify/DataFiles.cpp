#include "apps/wrenfall-notify/DataFiles.h"

#include <system_error>

namespace wrfnotify {

namespace fs = std::filesystem;

std::optional<fs::path> dataDirectory() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const fs::path programDir = program.parent_path();
    for (const fs::path& candidate : {programDir.parent_path() / "share" / "wrenfall", programDir / "examples"}) {
        if (fs::is_directory(candidate / "WrenfallNotify.bundle", ec) || fs::is_directory(candidate / "payloads", ec))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace wrfnotify
