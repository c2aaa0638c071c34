/*
 * Implements the storage helpers on POSIX calls and the platform FileManager: locating the
 * standard directories, testing and creating paths, reading and writing property lists and raw
 * data, listing and sizing directories, excluding from backup, and reporting volume capacity.
 * Failures go to an optional ErrorRef out-parameter, mostly as an OX error code wrapping a POSIX
 * error built by posixError. Listing and sizing share walk, which visits entries in sorted
 * pre-order without following links and hands each unreadable entry to a callback instead of
 * stopping. Reads go through readRegularFile with a size cap per kind of file.
 */
#include "kit/storage/OXFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "kit/errors/OXError.h"
#include "kit/logging/OXLogger.h"
#include "kit/storage/internal/BaseDirectories.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/core/RegularFile.h"
#include "platform/storage/FileManager.h"

namespace ox {

namespace {

namespace fs = std::filesystem;

// A property-list file larger than this is refused rather than read into memory.
constexpr std::uint64_t kMaxPropertyListFileSize = 256ull << 20;
// Cap for raw data reads: 4 GiB (4 << 30 bytes), against 256 MiB (256 << 20) for property lists.
constexpr std::uint64_t kMaxDataFileSize = 4ull << 30;

ErrorRef posixError(int code, const std::string& path, std::string description) {
    return FileManager::posixError(code, path, std::move(description));
}

// One directory entry: its joined path, its bare name, and its status as fstatat reports it
// without following links.
struct WalkEntry {
    std::string path;
    std::string name;
    struct stat st;
};

// Walks `root` in pre-order without following symbolic links; each directory's
// entries sorted by name. `onError` gets the path that failed and errno.
void walk(const std::string& root, bool recursively, const std::function<void(const WalkEntry&)>& onEntry,
          const std::function<void(const std::string&, int)>& onError) {
    // Directories still to open, used as a stack: the last one pushed is opened next.
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            onError(dir, errno);
            continue;
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on error; only errno, cleared here, tells the
        // two apart.
        errno = 0;
        while (dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        // Kept before the fstatat calls below, since a failing fstatat overwrites errno.
        int readError = errno;
        // Entries are stat'ed relative to the open directory; AT_SYMLINK_NOFOLLOW describes a link
        // itself, so a link to a directory is not S_ISDIR and is never descended.
        int dirFd = ::dirfd(d);
        std::sort(names.begin(), names.end());
        // Subdirectories of this directory in name order; they are pushed reversed, so with a and
        // b, b goes on first and a is opened next.
        std::vector<std::string> subdirectories;
        for (const std::string& name : names) {
            // Joins without doubling the slash at the root: "/" and "tmp" give "/tmp".
            WalkEntry entry{dir == "/" ? "/" + name : dir + "/" + name, name, {}};
            // An entry that cannot be stat'ed is reported and skipped, and the rest of the
            // directory is still walked.
            if (::fstatat(dirFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
                onError(entry.path, errno);
                continue;
            }
            onEntry(entry);
            if (recursively && S_ISDIR(entry.st.st_mode)) subdirectories.push_back(entry.path);
        }
        ::closedir(d);
        // A read error is reported after the entries read so far have been passed on.
        if (readError) onError(dir, readError);
        // Depth first, in name order.
        pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
    }
}

// Each directory is kept once found. A container that cannot be had gives
// absent and is asked again next time: never an empty text that would put
// every path under the root.
std::optional<std::string> directoryOnce(SearchPathDirectory kind) {
    static std::mutex mutex;
    // One result per SearchPathDirectory value, indexed by its number, all guarded by the one
    // mutex.
    static std::optional<std::string> found[5];
    auto& slot = found[static_cast<std::size_t>(kind)];
    // Held through the FileManager query, so concurrent first callers query once and the rest see
    // the stored result.
    std::lock_guard lock(mutex);
    if (!slot) {
        // Only a non-empty path is stored; otherwise the slot stays empty and the next call asks
        // again.
        if (auto p = FileManager::directory(kind); p && !p->empty()) slot = p->string();
    }
    return slot;
}

}  // namespace

namespace storage_detail {

// Each kind but MainBundle maps to its cached search-path directory; the main bundle path is read
// on first use and kept for the process.
std::optional<std::string> baseDirectory(BaseDirectory kind) {
    switch (kind) {
    case BaseDirectory::Temporary: return directoryOnce(SearchPathDirectory::Temporary);
    case BaseDirectory::Documents: return directoryOnce(SearchPathDirectory::Documents);
    case BaseDirectory::Caches: return directoryOnce(SearchPathDirectory::Caches);
    case BaseDirectory::ApplicationSupport: return directoryOnce(SearchPathDirectory::ApplicationSupport);
    case BaseDirectory::Library: return directoryOnce(SearchPathDirectory::Library);
    case BaseDirectory::MainBundle: break;
    }
    static const std::string mainBundle = Bundle::mainBundlePath().string();
    return mainBundle;
}

}  // namespace storage_detail

// Absent while the directory is unavailable; each call asks again until it is found.
std::optional<std::string> ox_documentsDirectory() { return directoryOnce(SearchPathDirectory::Documents); }
std::optional<std::string> ox_cachesDirectory() { return directoryOnce(SearchPathDirectory::Caches); }
std::optional<std::string> ox_applicationSupportDirectory() { return directoryOnce(SearchPathDirectory::ApplicationSupport); }
std::optional<std::string> ox_libraryDirectory() { return directoryOnce(SearchPathDirectory::Library); }

// stat follows links, so a link to a file counts as a file; a directory, a broken link or any stat
// failure gives false.
bool ox_fileExistsAtPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ox_directoryExistsAtPath(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat rather than stat, so any existing name, even a broken link, is refused as already
// existing.
bool ox_createNewDirectoryAtPath(const std::string& path, ErrorRef* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (error) *error = ox_errorWithCodePath(OXErrorCodeFileAlreadyExists, path);
        return false;
    }
    // Creates only the last component, with 0777 less the umask; a missing parent fails with its
    // errno, wrapped as a write failure.
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (error) {
            *error = ox_errorWithCodePathUnderlyingError(
                OXErrorCodeFileWriteFailed, path, posixError(errno, path, "The directory cannot be created."));
        }
        return false;
    }
    return true;
}

// Serializes first, then writes atomically with mode 0644; a failure at either step is reported as
// a write failure wrapping that step's cause.
bool ox_writePropertyList(const Value& plist, const std::string& path, PropertyListFormat format, ErrorRef* error) {
    ErrorRef cause;
    std::optional<Bytes> bytes = PropertyListSerialization::dataWithPropertyList(plist, format, &cause);
    if (!bytes || !FileManager::writeFileAtomically(path, *bytes, 0644, &cause)) {
        if (error) *error = ox_errorWithCodePathUnderlyingError(OXErrorCodeFileWriteFailed, path, cause);
        return false;
    }
    return true;
}

// The overloads without a format write XML.
bool ox_writeArray(const Array& array, const std::string& path, ErrorRef* error) {
    return ox_writePropertyList(Value(array), path, PropertyListFormat::XML, error);
}
bool ox_writeArray(const Array& array, const std::string& path, PropertyListFormat format, ErrorRef* error) {
    return ox_writePropertyList(Value(array), path, format, error);
}
bool ox_writeDictionary(const Dictionary& dictionary, const std::string& path, ErrorRef* error) {
    return ox_writePropertyList(Value(dictionary), path, PropertyListFormat::XML, error);
}
bool ox_writeDictionary(const Dictionary& dictionary, const std::string& path, PropertyListFormat format,
                        ErrorRef* error) {
    return ox_writePropertyList(Value(dictionary), path, format, error);
}

// Missing, unreadable and over-256-MiB files all fail here; readRegularFile's code and reason
// become a POSIX error wrapped as a read failure.
std::optional<Value> ox_propertyListWithContentsOfFile(const std::string& path, ErrorRef* error) {
    FileReadFailure why;
    std::optional<Bytes> bytes = readRegularFile(path, kMaxPropertyListFileSize, &why);
    if (!bytes) {
        if (error) {
            *error = ox_errorWithCodePathUnderlyingError(OXErrorCodeFileReadFailed, path,
                                                         posixError(why.code, path, "The file " + why.reason + "."));
        }
        return std::nullopt;
    }
    ErrorRef cause;
    // The detected format is not asked for; a parse failure wraps the parser's error.
    std::optional<Value> plist = PropertyListSerialization::propertyListWithData(*bytes, nullptr, &cause);
    if (!plist && error) *error = ox_errorWithCodePathUnderlyingError(OXErrorCodeFileReadFailed, path, cause);
    return plist;
}

namespace {

// The list at `path` when its top level is what `get` reads.
template <class T>
std::optional<T> topLevelOfKind(const std::string& path, ErrorRef* error, const T* (Value::*get)() const,
                                const char* format) {
    std::optional<Value> plist = ox_propertyListWithContentsOfFile(path, error);
    if (!plist) return std::nullopt;
    // get answers null when the top level is another kind; the error then fills %@ in the format
    // with the parsed value's class name.
    if (const T* top = ((*plist).*get)()) return *top;
    if (error) *error = ox_errorWithCodeDescription(OXErrorCodeFileReadFailed, format, plist->className());
    return std::nullopt;
}

}  // namespace

std::optional<Array> ox_arrayWithContentsOfFile(const std::string& path, ErrorRef* error) {
    return topLevelOfKind(path, error, &Value::array,
                          "Deserialized property list was expected to be an array, but got %@");
}

std::optional<Dictionary> ox_dictionaryWithContentsOfFile(const std::string& path, ErrorRef* error) {
    return topLevelOfKind(path, error, &Value::dictionary,
                          "Deserialized property list was expected to be a dictionary, but got %@");
}

bool ox_writeData(const Bytes& data, const std::string& path, unsigned options, ErrorRef* error) {
    // An existing entry, even a broken link, is refused first with EEXIST; the non-atomic path
    // also opens with O_EXCL, so a file created between the check and the open still fails.
    if (options & OXDataWritingWithoutOverwriting) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (error) *error = posixError(EEXIST, path, "The file already exists.");
            return false;
        }
    }
    // Atomic writes go through FileManager with mode 0644 and skip the loop below.
    if (options & OXDataWritingAtomic) return FileManager::writeFileAtomically(path, data, 0644, error);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC | ((options & OXDataWritingWithoutOverwriting) ? O_EXCL : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    bool ok = fd >= 0;
    // write may take fewer bytes than asked, so the loop resumes from `done` and retries on EINTR;
    // empty data writes nothing and leaves an empty created or truncated file.
    for (std::size_t done = 0; ok && done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // Holds the failure from open or write; it is used only when ok is false.
    int code = errno;
    // A close failure counts only if everything before it succeeded, so an earlier failure's code
    // is the one reported.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok && error) *error = posixError(code, path, "The file cannot be written.");
    return ok;
}

// The options are not consulted; reads are capped at 4 GiB.
std::optional<Bytes> ox_dataWithContentsOfFile(const std::string& path, unsigned, ErrorRef* error) {
    FileReadFailure why;
    std::optional<Bytes> bytes = readRegularFile(path, kMaxDataFileSize, &why);
    if (!bytes && error) *error = posixError(why.code, path, "The file " + why.reason + ".");
    return bytes;
}

std::optional<std::vector<std::string>> ox_globPath(const std::string& path, bool recursively,
                                                    const std::function<bool(std::string_view)>& predicate,
                                                    ErrorRef* error) {
    // Bare names, not paths, so in recursive mode equal names from different directories all
    // appear.
    std::vector<std::string> names;
    ErrorList errors;
    walk(
        path, recursively,
        [&](const WalkEntry& e) {
            // A null predicate keeps every name.
            if (!predicate || predicate(e.name)) names.push_back(e.name);
        },
        [&](const std::string& failed, int code) {
            // Failures are gathered only when the caller passed error; without it they are ignored
            // and the names found are returned.
            if (error) {
                errors.push_back(ox_errorWithCodeURLUnderlyingError(
                    OXErrorCodeFileUnknownError, URL::fileURL(failed), posixError(code, failed, "The entry cannot be read.")));
            }
        });
    // Any failure discards the names and returns absent, with one error wrapping each failure.
    if (!errors.empty()) {
        *error = ox_errorWithCodePathUnderlyingErrors(OXErrorCodeFileUnknownError, path, errors);
        return std::nullopt;
    }
    return names;
}

bool ox_skipBackup(bool skip, const URL& url, ErrorRef* error) {
    // A non-file URL or an empty path is refused before anything touches the disk.
    if (!url.isFileURL() || url.path().empty()) {
        if (error) *error = ox_errorWithCodeURLDescription(OXErrorCodeInvalidArgument, url, "Given URL is not a file URL");
        return false;
    }
    std::string path = url.filePath();
    struct stat st {};
    // lstat, so a link itself counts as existing; only then is FileManager asked to set the flag.
    if (::lstat(path.c_str(), &st) != 0) {
        if (error) *error = ox_errorWithCodeURL(OXErrorCodeFileNotFound, url);
        return false;
    }
    return FileManager::setExcludedFromBackup(path, skip, error);
}

std::uint64_t ox_sizeOfDirectoryAtPath(const URL& url, ErrorRef* error) {
    std::string path = url.isFileURL() ? url.filePath() : std::string();
    // Zero with FileNotFound when the URL is not a file URL or names no directory.
    if (path.empty() || !ox_directoryExistsAtPath(path)) {
        if (error) *error = ox_errorWithCodeURL(OXErrorCodeFileNotFound, url);
        return 0;
    }
    // A directory that cannot be opened gives no enumeration at all.
    if (DIR* d = ::opendir(path.c_str())) {
        ::closedir(d);
    } else {
        // An unopenable root gives zero with FileNotFound wrapping the POSIX error; unreadable
        // entries further down only add errors.
        if (error) {
            *error = ox_errorWithCodeUnderlyingErrors(
                OXErrorCodeFileNotFound,
                ErrorList{ox_errorWithCodeURLUnderlyingError(OXErrorCodeFileUnknownError, url,
                                                             posixError(errno, path, "The directory cannot be read."))});
        }
        return 0;
    }
    // Keyed by device and inode, so hard links to one file count once: two links to a 10-byte file
    // add 10.
    std::set<FileResourceIdentifier> seen;
    std::uint64_t total = 0;
    ErrorList errors;
    walk(
        path, true,
        [&](const WalkEntry& e) {
            FileResourceIdentifier id{static_cast<std::uint64_t>(e.st.st_dev), static_cast<std::uint64_t>(e.st.st_ino)};
            // Only regular files add their size; directories and links, which are not followed,
            // add nothing.
            if (seen.insert(id).second && S_ISREG(e.st.st_mode)) total += static_cast<std::uint64_t>(e.st.st_size);
        },
        [&](const std::string& failed, int code) {
            errors.push_back(ox_errorWithCodeURLUnderlyingError(OXErrorCodeFileUnknownError, URL::fileURL(failed),
                                                                posixError(code, failed, "The entry cannot be read.")));
        });
    // The total is returned even when some entries failed, so it may leave their sizes out.
    if (!errors.empty() && error) *error = ox_errorWithCodeUnderlyingErrors(OXErrorCodeFileUnknownError, errors);
    return total;
}

std::optional<Dictionary> ox_storageDictionary() {
    // The container's volume, read through its nearest existing directory: it
    // is created only when first needed, and asking must not create it.
    fs::path home = ApplicationContainer::containerPath();
    // Components are dropped until the path exists; at the root has_relative_path is false, so the
    // loop ends there even if nothing exists.
    std::error_code ec;
    while (!fs::exists(home, ec) && home.has_relative_path()) home = home.parent_path();
    ErrorRef error;
    // On failure the error is logged and the dictionary is absent.
    std::optional<VolumeCapacity> c = FileManager::volumeCapacity(home, &error);
    if (!c) {
        OX_LOG_ERROR("Error retrieving device storage information: %@", error->localizedDescription());
        return std::nullopt;
    }
    return Dictionary{{"NSURLVolumeAvailableCapacityForImportantUsageKey", c->availableForImportantUsage},
                      {"NSURLVolumeTotalCapacityKey", c->total}};
}

// Zero when the dictionary is absent or the value has no unsigned reading.
std::uint64_t ox_totalStorage() {
    auto d = ox_storageDictionary();
    const Value* v = d ? &d->at("NSURLVolumeTotalCapacityKey") : nullptr;
    return v ? v->uintValue().value_or(0) : 0;
}

// Reports the capacity available for important usage, not the raw free space.
std::uint64_t ox_freeStorage() {
    auto d = ox_storageDictionary();
    const Value* v = d ? &d->at("NSURLVolumeAvailableCapacityForImportantUsageKey") : nullptr;
    return v ? v->uintValue().value_or(0) : 0;
}

}  // namespace ox
