/*
 * Implements FileManager's static operations on Linux system calls: lstat for resource values, an
 * extended attribute for backup exclusion, statvfs for capacity, a temporary-file-then-rename
 * write, and the application container's directories. Nothing is kept between calls except the
 * counter that names temporary files. Each failing call fills the optional error through
 * posixError, which records errno, the path, a description and strerror's text. Attribute calls go
 * through attributeError first, so ENOTSUP gets its own wording.
 */
#include "platform/storage/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/bundle/ApplicationContainer.h"
#include "platform/core/CrashPoint.h"

namespace ox {

namespace {

// The value stored under this name is the single byte "1"; isExcludedFromBackup accepts nothing
// else as excluded.
constexpr const char* kExcludedAttribute = "user.ox.excludedFromBackup";

}  // namespace

ErrorRef FileManager::posixError(int code, const std::filesystem::path& path, std::string description) {
    return Error::make(std::string(NSPOSIXErrorDomain), code,
                       Dictionary{{std::string(NSFilePathErrorKey), path.string()},
                                  {std::string(NSLocalizedDescriptionKey), std::move(description)},
                                  {std::string(NSLocalizedFailureReasonErrorKey), std::string(std::strerror(code))}});
}

namespace {

ErrorRef attributeError(int code, const std::filesystem::path& path) {
    // ENOTSUP means the file system keeps no extended attributes (procfs in the tests), so the
    // description says why. Every other errno shares one message.
    if (code == ENOTSUP) {
        return FileManager::posixError(code, path,
                          "The file system holding " + path.string() +
                              " does not support extended attributes, so backup exclusion cannot be recorded.");
    }
    return FileManager::posixError(code, path, "The backup exclusion of " + path.string() + " cannot be changed or read.");
}

}  // namespace

std::optional<ResourceValues> FileManager::resourceValues(const std::filesystem::path& path, ErrorRef* error) {
    struct stat st {};
    // lstat, so a symbolic link describes itself, with its own inode and no file size.
    if (::lstat(path.c_str(), &st) != 0) {
        if (error) *error = posixError(errno, path, "The resource values of " + path.string() + " cannot be read.");
        return std::nullopt;
    }
    ResourceValues v;
    v.name = path.filename().string();
    // A path ending in a separator, such as "/a/b/", has an empty filename(). Its parent_path() is
    // "/a/b", which gives the name "b".
    if (v.name.empty()) v.name = path.parent_path().filename().string();
    // Device and inode together identify the file, so two hard links compare equal.
    v.identifier = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (S_ISREG(st.st_mode)) v.fileSize = static_cast<std::uint64_t>(st.st_size);
    v.isDirectory = S_ISDIR(st.st_mode);
    v.isSymbolicLink = S_ISLNK(st.st_mode);
    return v;
}

std::optional<bool> FileManager::isExcludedFromBackup(const std::filesystem::path& path, ErrorRef* error) {
    char value[8];
    // getxattr follows symbolic links. A value longer than the eight-byte buffer fails with ERANGE
    // and becomes an error.
    ssize_t n = ::getxattr(path.c_str(), kExcludedAttribute, value, sizeof value);
    if (n >= 0) return n == 1 && value[0] == '1';
    // ENODATA means the attribute was never set, which is a fresh file's normal state, not a
    // failure.
    if (errno == ENODATA) return false;
    if (error) *error = attributeError(errno, path);
    return std::nullopt;
}

bool FileManager::setExcludedFromBackup(const std::filesystem::path& path, bool excluded, ErrorRef* error) {
    int rc = excluded ? ::setxattr(path.c_str(), kExcludedAttribute, "1", 1, 0)
                      : ::removexattr(path.c_str(), kExcludedAttribute);
    // Clearing an absent attribute gives ENODATA, which is taken as success, so clearing twice
    // returns true both times.
    if (rc == 0 || (!excluded && errno == ENODATA)) return true;
    if (error) *error = attributeError(errno, path);
    return false;
}

std::optional<VolumeCapacity> FileManager::volumeCapacity(const std::filesystem::path& path, ErrorRef* error) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) {
        if (error) *error = posixError(errno, path, "The capacity of the volume holding " + path.string() + " cannot be read.");
        return std::nullopt;
    }
    // f_frsize is the unit f_blocks and f_bavail count in; zero falls back to f_bsize. For
    // example, 1000 blocks of 4096 bytes give 4,096,000.
    std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    VolumeCapacity c;
    c.total = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
    c.available = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    c.availableForImportantUsage = c.available;
    return c;
}

bool FileManager::writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      unsigned mode, ErrorRef* error, struct stat* written) {
    // Shared by all threads. Together with the pid it keeps temporary names distinct within the
    // process.
    static std::atomic<std::uint64_t> counter{0};
    // A short name of its own, whatever the length of the target's: "<name>.tmp…"
    // would pass NAME_MAX for legal names of 240 bytes and more.
    std::filesystem::path temp = path.parent_path() / (std::string(kTemporaryFilePrefix) + std::to_string(::getpid()) +
                                                       "-" + std::to_string(counter++));
    // O_EXCL refuses an existing name rather than truncating it. O_NOFOLLOW refuses a link at that
    // name. The mask keeps only permission bits.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (fd < 0) {
        if (error) *error = posixError(errno, path, "The file " + path.string() + " cannot be written.");
        return false;
    }
    // The mode is an upper bound: the process's umask may take bits away.
    bool ok = true;
    // write() may store fewer bytes than asked, so the loop advances by what was stored and
    // retries EINTR.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    int code = errno;
    // Taken from the open descriptor before the rename. rename keeps the inode and modification
    // time, so `written` still describes the file under its new name.
    if (ok && written && ::fstat(fd, written) != 0) {
        ok = false;
        code = errno;
    }
    // A failing close() fails the write but keeps an earlier failure's errno.
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    CrashPoint::reached("atomic-write.renaming");
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    // The temporary file is removed on any failure, a failed rename included. The error names the
    // target, not the temporary file.
    if (!ok) {
        ::unlink(temp.c_str());
        if (error) *error = posixError(code, path, "The file " + path.string() + " cannot be written.");
    }
    return ok;
}

std::optional<std::filesystem::path> FileManager::directory(SearchPathDirectory kind, ErrorRef* error) {
    // The container is looked up at every call, so a changed container path takes effect at once.
    std::optional<ApplicationContainer> container = ApplicationContainer::current(error);
    if (!container) return std::nullopt;
    switch (kind) {
    case SearchPathDirectory::Documents: return container->documents();
    case SearchPathDirectory::Library: return container->library();
    case SearchPathDirectory::Caches: return container->caches();
    case SearchPathDirectory::ApplicationSupport: return container->applicationSupport();
    case SearchPathDirectory::Temporary: return container->tmp();
    }
    return std::nullopt;
}

}  // namespace ox
