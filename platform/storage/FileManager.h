#pragma once
// The file manager's resource values and standard directories on Linux:
// a file's resource identifier (device and inode, the same for every hard link
// to it), its size, whether it is excluded from backups (kept as the extended
// attribute "user.ox.excludedFromBackup" on the item), the capacity of the
// volume that holds a path (statvfs), and the standard directories of the
// application container.
//
//   ox::ErrorRef error;
//   if (auto v = ox::FileManager::resourceValues(path, &error)) total += v->fileSize.value_or(0);
//   ox::FileManager::setExcludedFromBackup(cachePath, true, &error);
//   auto dir = ox::FileManager::directory(ox::SearchPathDirectory::Caches, &error);
//
// Failures are POSIX-domain error records with the path; a file system that
// refuses extended attributes gives ENOTSUP with a description that says so.
//
// Threading: any thread; no state of its own.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/Error.h"

namespace ox {

enum class SearchPathDirectory { Documents, Library, Caches, ApplicationSupport, Temporary };

struct FileResourceIdentifier {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FileResourceIdentifier&, const FileResourceIdentifier&) = default;
};

struct ResourceValues {
    std::string name;  // the last path component
    FileResourceIdentifier identifier;
    std::optional<std::uint64_t> fileSize;  // regular files only
    bool isDirectory = false;
    bool isSymbolicLink = false;
};

struct VolumeCapacity {
    std::uint64_t total = 0;
    std::uint64_t available = 0;                   // to an unprivileged user
    std::uint64_t availableForImportantUsage = 0;  // the same on Linux: nothing is purgeable
};

class FileManager {
public:
    // The short name removeStaleTemporaryFiles (platform/core) recognises.
    static constexpr std::string_view kTemporaryFilePrefix = ".tmp-";

    // The item itself (a symbolic link is not followed).
    static std::optional<ResourceValues> resourceValues(const std::filesystem::path& path, ErrorRef* error = nullptr);

    // Follows symbolic links, as the item a link names is what would be backed up.
    static std::optional<bool> isExcludedFromBackup(const std::filesystem::path& path, ErrorRef* error = nullptr);
    static bool setExcludedFromBackup(const std::filesystem::path& path, bool excluded, ErrorRef* error = nullptr);

    static std::optional<VolumeCapacity> volumeCapacity(const std::filesystem::path& path, ErrorRef* error = nullptr);

    // Writes `bytes` to a new file beside `path` (mode `mode` less the umask, never through a
    // symbolic link) and renames it over `path`, so readers see the old or the
    // new content, never a part. The temporary file is removed on failure; it is
    // named kTemporaryFilePrefix + "<pid>-<n>" in the same folder, so one left
    // by a writer that was killed can be told by its prefix and dead process.
    // `written` receives the new file's status as it was renamed into place
    // (its inode, size and modification time stay so until someone changes it).
    static bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                    unsigned mode = 0644, ErrorRef* error = nullptr,
                                    struct stat* written = nullptr);

    // A POSIX-domain record for errno `code` with the path, a description and
    // strerror's text as the failure reason.
    static ErrorRef posixError(int code, const std::filesystem::path& path, std::string description);

    // The directory in the current application container, created when missing.
    static std::optional<std::filesystem::path> directory(SearchPathDirectory kind, ErrorRef* error = nullptr);
};

}  // namespace ox
