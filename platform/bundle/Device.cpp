/*
 * Describes this machine from uname and keeps a per-container identifier for vendor in a file
 * named identifierForVendor under the container's application support folder. Lookups are cached
 * per file path in a process-wide map guarded by one mutex, so each path is read or created at
 * most once per process while the lock is held. A missing file gets a new identifier, while an
 * existing file that holds no UUID is replaced. The new value is written to a temporary file and
 * fsynced, then link() publishes it without overwriting, or rename() replaces the old file. When
 * another process links first, its identifier is read back and adopted.
 */
#include "platform/bundle/Device.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/bundle/internal/DeviceIdentifier.h"
#include "platform/bundle/internal/FileIO.h"
#include "platform/core/RegularFile.h"

namespace ox {

namespace fs = std::filesystem;

std::optional<UUID> bundle_detail::parseIdentifier(const Bytes& bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return UUID::parse(text);
}

namespace {

constexpr const char* kIdentifierFile = "identifierForVendor";

std::mutex gIdentifierMutex;
std::map<fs::path, UUID>& identifierCache() {
    // Allocated once and never freed, so the map remains usable by code that runs during static
    // destruction.
    static auto* cache = new std::map<fs::path, UUID>;
    return *cache;
}

// Writes the identifier to a private temporary file next to `path` and returns that file.
std::optional<fs::path> writeTemporary(const fs::path& path, const UUID& id, ErrorRef* error) {
    // The temporary file sits in the same directory as the target because link() and rename() work
    // within one file system. mkstemp rewrites the XXXXXX in `pattern` with the name it chose.
    std::string pattern = (path.parent_path() / ".identifierForVendor-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        if (error) *error = bundle_detail::posixError(errno, pattern, "The device identifier could not be written.");
        return std::nullopt;
    }
    std::string text = id.string() + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // errno is saved before close(), which could overwrite it.
    int code = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(pattern.c_str());
        if (error) *error = bundle_detail::posixError(code, pattern, "The device identifier could not be written.");
        return std::nullopt;
    }
    return fs::path(pattern);
}

}  // namespace

const Device& Device::current() {
    // Built once by a thread-safe static initialiser and never destroyed.
    static const Device* device = [] {
        Description d;
        utsname u{};
        // If uname fails, the names stay empty; model is set in either case.
        if (::uname(&u) == 0) {
            d.name = u.nodename;
            d.systemName = u.sysname;
            d.systemVersion = u.release;
            d.machine = u.machine;
        }
        d.model = "Linux";
        return new Device(std::move(d));
    }();
    return *device;
}

std::optional<UUID> Device::identifierForVendor(ErrorRef* error) const {
    std::optional<ApplicationContainer> container = ApplicationContainer::current(error);
    if (!container) return std::nullopt;
    return identifierForVendor(*container, error);
}

std::optional<UUID> Device::identifierForVendor(const ApplicationContainer& container, ErrorRef* error) {
    fs::path path = container.applicationSupport() / kIdentifierFile;
    std::lock_guard lock(gIdentifierMutex);
    // The lock is held for the whole read-or-create path, so threads of this process never make
    // two identifiers for one path.
    if (auto it = identifierCache().find(path); it != identifierCache().end()) return it->second;

    bool replace = false;  // the file exists but holds no identifier
    FileReadFailure why;
    if (std::optional<Bytes> bytes = readRegularFile(path, bundle_detail::kMaxIdentifierSize, &why)) {
        if (std::optional<UUID> id = bundle_detail::parseIdentifier(*bytes)) {
            identifierCache().emplace(path, *id);
            return id;
        }
        replace = true;
    } else if (why.code != ENOENT) {
        if (error)
            *error = bundle_detail::posixError(why.code, path, "The device identifier could not be read.",
                                                  std::string(kIdentifierFile) + " " + why.reason);
        return std::nullopt;
    } else {
        ErrorRef ignored;
        // Creates the container's folders before writing. A local error slot is used when the
        // caller passed no pointer, so the call always has somewhere to report.
        if (!container.createDirectories(error ? error : &ignored)) return std::nullopt;
    }

    UUID id;
    std::optional<fs::path> temporary = writeTemporary(path, id, error);
    if (!temporary) return std::nullopt;
    // link() never overwrites: when another process made the identifier first, theirs is kept.
    int rc = replace ? ::rename(temporary->c_str(), path.c_str()) : ::link(temporary->c_str(), path.c_str());
    int code = errno;
    // After link(), the temporary name is an extra link to the new file and is removed; after a
    // failure it is removed as well. After a successful rename() it no longer exists.
    if (!replace || rc != 0) ::unlink(temporary->c_str());
    // EEXIST means another writer linked its identifier first. That value is adopted so every
    // caller agrees, and an error is reported only if it cannot be parsed.
    if (rc != 0 && code == EEXIST) {
        std::optional<Bytes> bytes = readRegularFile(path, bundle_detail::kMaxIdentifierSize);
        std::optional<UUID> theirs = bytes ? bundle_detail::parseIdentifier(*bytes) : std::nullopt;
        if (!theirs) {
            if (error) *error = bundle_detail::posixError(EEXIST, path, "The device identifier could not be kept.");
            return std::nullopt;
        }
        id = *theirs;
    } else if (rc != 0) {
        if (error) *error = bundle_detail::posixError(code, path, "The device identifier could not be kept.");
        return std::nullopt;
    }
    // Both the newly made and the adopted identifier are cached, so later calls for this path skip
    // the disk.
    identifierCache().emplace(path, id);
    return id;
}

}  // namespace ox
