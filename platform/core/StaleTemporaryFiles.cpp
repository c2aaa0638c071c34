/*
 * Finds and deletes the temporary files that interrupted writes left beside a file.
 * temporaryFileOwner checks one directory entry's name against the target file's name and returns
 * the writer's process number. removeStaleTemporaryFiles walks the file's folder and asks that of
 * each entry. It unlinks only regular files whose writer is not this process and fails a signal-0
 * liveness probe with ESRCH.
 */
#include "platform/core/StaleTemporaryFiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace ox {

std::optional<pid_t> temporaryFileOwner(std::string_view name, std::string_view file) {
    constexpr std::string_view kMarker = ".tmp-";
    // The last ".tmp-" is taken, so a file name that itself contains the marker still parses by
    // its final occurrence.
    const std::size_t at = name.rfind(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view prefix = name.substr(0, at);
    // A leading dot is dropped, so ".app.pl.tmp-77-a1" gives the prefix "app.pl", which starts
    // "app.plist". An empty prefix, as in ".tmp-77-a1", matches every file.
    if (prefix.starts_with('.')) prefix.remove_prefix(1);
    // The file's whole name or a shortened one; never another file's.
    if (!file.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(at + kMarker.size());
    const std::size_t dash = rest.find('-');
    // Needs a non-empty number, a dash and a non-empty suffix, so "123", "123-" and "-5-0" fail.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
    long long pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // The digits must run exactly up to the dash ("12a" fails). Zero is refused because kill with
    // 0 targets the process group. The upper bound keeps the cast to pid_t in range, so
    // "99999999999" fails.
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0 || pid > 0x3fffffff) return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    const std::string name = file.filename().string();
    if (name.empty()) return 0;
    std::error_code ec;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::size_t removed = 0;
    // The error_code overloads end the loop quietly on an unreadable folder or a failed step,
    // leaving any remaining entries as they are.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const auto owner = temporaryFileOwner(entry, name);
        if (!owner || *owner == ::getpid()) continue;
        // EPERM means a process of another user holds the number: alive.
        if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
        std::error_code entryError;
        // symlink_status does not follow links, so a symlink or folder with a temporary-looking
        // name is skipped. A stat error yields a non-regular type and is skipped as well.
        if (it->symlink_status(entryError).type() != fs::file_type::regular) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace ox
