/*
 * Implements UserDefaults as an in-memory copy of one property-list dictionary, loaded lazily from
 * a file and written back at each change. Reads go through loadIfNeeded, then values_ under the
 * shared mutex_, with registered defaults beneath. Every change goes through commit, which holds
 * writeMutex_ and an flock on the lock file. It reads the file again when its status differs from
 * stamp_, lays pending_ on top, and writes plist_'s serialisation atomically. Changes that fail to
 * be written stay in pending_ and are reapplied over every later read of the file until a write
 * succeeds.
 */
#include "platform/storage/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyListSerialization.h"
#include "platform/bundle/internal/BinaryDictionaryWriter.h"
#include "platform/core/RegularFile.h"
#include "platform/core/StaleTemporaryFiles.h"
#include "platform/storage/FileManager.h"

namespace ox {

namespace {

// Far beyond any preferences file; a larger one is treated as damaged.
constexpr std::uint64_t kMaxDefaultsFileSize = 64ull << 20;

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

UserDefaults::IssueHandler& handlerSlot() {
    static UserDefaults::IssueHandler h;
    return h;
}

// Formats UTC time as YYYYMMDDTHHMMSSZ, sixteen characters, well within the buffer. gmtime_r fills
// a local struct rather than shared storage.
std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Built once by the thread-safe static initialiser. It is never deleted, so no destructor runs
    // for it at exit.
    static UserDefaults* shared = [] {
        std::optional<ApplicationContainer> container = ApplicationContainer::current();
        std::filesystem::path home = container ? container->home() : ApplicationContainer::containerPath();
        std::string identifier;
        if (auto bundle = Bundle::main()) identifier = bundle->bundleIdentifier().value_or("");
        // An identifier that is empty, holds '/', or is "." or ".." cannot name one file in
        // Preferences, so the program's short name replaces it.
        if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..") {
            identifier = program_invocation_short_name;
        }
        return new UserDefaults(home / "Library" / "Preferences" / (identifier + ".plist"));
    }();
    return *shared;
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), plist_(std::make_unique<bundle_detail::BinaryDictionaryWriter>()) {
    lockFile_ = file_;
    // A separate file, so renaming a new store into place never replaces the lock's inode.
    lockFile_ += ".lock";
}

UserDefaults::~UserDefaults() { closeLock(); }

void UserDefaults::setIssueHandler(IssueHandler handler) {
    std::lock_guard lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

// The handler is copied under the mutex and called outside it, so a handler that calls
// setIssueHandler does not deadlock.
void UserDefaults::report(const ErrorRef& error) {
    IssueHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = handlerSlot();
    }
    if (handler) {
        handler(error);
    } else {
        std::fprintf(stderr, "UserDefaults: %s\n", error->description().c_str());
    }
}

UserDefaults::FileStamp UserDefaults::stampOf(const struct stat& st) {
    // The modification time becomes one nanosecond count: 2 s and 5 ns give 2,000,000,005.
    return FileStamp{true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

UserDefaults::FileStamp UserDefaults::stampOf(const std::filesystem::path& path) {
    struct stat st {};
    // A missing file gives the default stamp with exists false, which matches the stamp
    // readFileLocked stores for an absent file.
    if (::stat(path.c_str(), &st) != 0) return {};
    return stampOf(st);
}

bool UserDefaults::openLock(ErrorRef* error) {
    int fd = openRegularFile(lockFile_, O_RDWR | O_CREAT, nullptr, 0600);
    // ENOENT means Preferences does not exist yet. A failure to create it shows up as the second
    // open's error.
    if (fd < 0 && errno == ENOENT) {
        // First write into a new container: make the directory, then try again.
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        fd = openRegularFile(lockFile_, O_RDWR | O_CREAT, nullptr, 0600);
    }
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        int code = errno;
        ::close(fd);
        fd = -1;
        // errno is restored after close() so the error reports fstat's cause.
        errno = code;
    }
    if (fd < 0) {
        if (error) *error = FileManager::posixError(errno, lockFile_, "The user-defaults lock file cannot be opened.");
        return false;
    }
    lockFd_ = fd;
    lockPid_ = ::getpid();
    lockDevice_ = static_cast<std::uint64_t>(st.st_dev);
    lockInode_ = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

void UserDefaults::closeLock() {
    // Closing a copy inherited across fork() leaves the parent's lock alone.
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

bool UserDefaults::lockFile(ErrorRef* error) {
    // A descriptor inherited across fork() shares the parent's lock, so the child drops it and
    // opens its own.
    if (lockFd_ >= 0 && lockPid_ != ::getpid()) closeLock();
    bool fresh = lockFd_ < 0;
    if (fresh && !openLock(error)) return false;
    for (;;) {
        // Blocks until no other descriptor holds the lock. Any failure except EINTR closes the
        // descriptor so the next call starts fresh.
        while (::flock(lockFd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            int code = errno;
            closeLock();
            if (error) *error = FileManager::posixError(code, lockFile_, "The user-defaults lock cannot be taken.");
            return false;
        }
        if (fresh) return true;
        // A lock file that was removed or moved since it was opened excludes
        // no one who opens the path now: open the path again.
        struct stat st {};
        if (::stat(lockFile_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == lockDevice_ &&
            static_cast<std::uint64_t>(st.st_ino) == lockInode_) {
            return true;
        }
        // The path names another file or none: the file is reopened from the path and locked again
        // until the locked file is the one the path names.
        closeLock();
        if (!openLock(error)) return false;
        fresh = true;
    }
}

void UserDefaults::unlockFile() {
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_UN);
}

bool UserDefaults::readFileLocked(ErrorRef* error) {
    // The stamp comes before the read. If the file is replaced in between, stamp_ is the older
    // status, and the next commit reads again instead of missing the change.
    FileStamp stamp = stampOf(file_);
    FileReadFailure why;
    std::optional<Bytes> bytes = readRegularFile(file_, kMaxDefaultsFileSize, &why);
    Dictionary disk;
    // A missing file is an empty store with an absent stamp.
    if (!bytes && why.code == ENOENT) {
        stamp = {};
    } else if (!bytes && why.code != EINVAL && why.code != EFBIG && why.code != EISDIR) {
        // Unreadable, not damaged: leave it alone and do not write over it.
        if (error) *error = FileManager::posixError(why.code, file_, "The user-defaults file " + why.reason + ".");
        return false;
    } else {
        // Reached for bytes that were read, and for EINVAL, EFBIG or EISDIR, which are treated as
        // damage rather than as an unreadable file.
        std::optional<Value> plist;
        ErrorRef parseError;
        std::string reason = why.reason;
        if (bytes) {
            plist = PropertyListSerialization::propertyListWithData(*bytes, nullptr, &parseError);
            if (!plist && parseError) {
                if (const Value* r = parseError->infoValue(NSLocalizedFailureReasonErrorKey); r && r->string()) {
                    reason = *r->string();
                }
            } else if (plist && !plist->dictionary()) {
                // A valid property list of another kind, such as an array, is damage too.
                reason = "holds a " + std::string(Value::kindName(plist->kind())) + ", not a dictionary";
            }
        }
        if (plist && plist->dictionary()) {
            disk = *plist->dictionary();
        } else {
            // Set the damaged file aside for the user; never empty it in place.
            std::filesystem::path aside = file_;
            aside += ".corrupt-" + utcStamp();
            std::filesystem::path candidate = aside;
            // Never overwrites an earlier aside file: tries the stamped name, then -1, -2 and so
            // on. symlink_status counts even a dangling link as taken.
            for (int n = 1; std::filesystem::symlink_status(candidate).type() != std::filesystem::file_type::not_found;
                 ++n) {
                candidate = aside;
                candidate += "-" + std::to_string(n);
            }
            // If the file cannot be moved aside, nothing is loaded and the damaged file stays
            // untouched.
            if (::rename(file_.c_str(), candidate.c_str()) != 0) {
                if (error) *error = FileManager::posixError(errno, file_, "The damaged user-defaults file cannot be set aside.");
                return false;
            }
            // Goes to the issue handler only; the caller's error stays empty, since loading
            // succeeded.
            report(Error::make(
                std::string(NSCocoaErrorDomain), NSPropertyListReadCorruptError,
                Dictionary{{std::string(NSFilePathErrorKey), file_.string()},
                           {std::string(NSLocalizedDescriptionKey),
                            "The user-defaults file is damaged (" + reason + "); it was moved to " +
                                candidate.string() + " and the store starts empty."},
                           {std::string(NSLocalizedFailureReasonErrorKey), reason}}));
            stamp = {};
        }
    }
    // Changes that never reached the disk stay visible.
    for (const auto& [key, change] : pending_) apply(disk, key, change);
    // plist_ is rebuilt from the file plus pending changes, so the next serialisation matches
    // values_.
    plist_->assign(disk);
    stamp_ = stamp;
    std::unique_lock lock(mutex_);
    values_ = Values(std::make_move_iterator(disk.begin()), std::make_move_iterator(disk.end()));
    loaded_ = true;
    return true;
}

bool UserDefaults::writeLocked(ErrorRef* error) {
    // An empty serialisation is refused rather than written over the store.
    std::span<const std::uint8_t> bytes = plist_->binary();
    if (bytes.empty()) {
        if (error) {
            *error = Error::make(std::string(NSCocoaErrorDomain), NSPropertyListWriteInvalidError,
                                 Dictionary{{std::string(NSFilePathErrorKey), file_.string()},
                                            {std::string(NSLocalizedDescriptionKey),
                                             "The user-defaults file could not be written: "
                                             "the serialiser produced nothing."}});
        }
        return false;
    }
    // A writer killed between writing its temporary file and renaming it left a
    // copy of the whole store beside it; nobody else would ever remove it.
    removeStaleTemporaryFiles(file_);
    struct stat written {};
    if (!FileManager::writeFileAtomically(file_, bytes, 0600, error, &written)) return false;
    // Our own write is the file's last change: the next write needs no read.
    stamp_ = stampOf(written);
    return true;
}

void UserDefaults::loadIfNeeded() {
    // Lock-free once loaded; the acquire load pairs with the stores made under mutex_.
    if (loaded_.load(std::memory_order_acquire)) return;
    std::lock_guard writer(writeMutex_);
    {
        std::shared_lock lock(mutex_);
        // Checked again under writeMutex_, as another thread may have loaded while this one
        // waited.
        if (loaded_) return;
    }
    ErrorRef error;
    // Without the lock the file is still read: at worst another process is mid-rename.
    bool locked = lockFile(nullptr);
    if (locked) removeStaleTemporaryFiles(file_);
    bool ok = readFileLocked(&error);
    if (locked) unlockFile();
    if (!ok) {
        // Serve what there is (nothing) and try the file again at the next write.
        report(error);
        // A stamp no real file is expected to give, so the next commit's comparison differs and
        // reads the file again.
        stamp_ = FileStamp{true, ~0ull, ~0ull, ~0ull, -1};
        std::unique_lock lock(mutex_);
        loaded_ = true;
    }
}

template <class Map>
void UserDefaults::apply(Map& values, const std::string& key, const std::optional<Value>& change) {
    if (change) {
        values.insert_or_assign(key, *change);
    } else if (auto it = values.find(key); it != values.end()) {
        values.erase(it);
    }
}

// plist_, guarded only by writeMutex_, changes first; values_ and pending_ follow under mutex_. A
// later change to a key replaces its earlier pending change.
void UserDefaults::keepLocked(Changes changes) {
    for (const auto& [key, change] : changes) {
        if (change) {
            plist_->set(key, *change);
        } else {
            plist_->remove(key);
        }
    }
    std::unique_lock lock(mutex_);
    for (auto& [key, change] : changes) {
        apply(values_, key, change);
        pending_.insert_or_assign(key, std::move(change));
    }
}

bool UserDefaults::commit(Changes changes, ErrorRef* error) {
    std::lock_guard writer(writeMutex_);
    // The change still applies in memory and stays pending, but the call reports failure.
    if (!lockFile(error)) {
        // Without the lock another process could be mid-write: keep the change for later.
        keepLocked(std::move(changes));
        return false;
    }
    // Releases the flock on every return below; the descriptor stays open.
    struct Unlock {
        UserDefaults* self;
        ~Unlock() { self->unlockFile(); }
    } unlock{this};
    bool ok = true;
    // Reads only when not yet loaded or when the file's status no longer matches the last read or
    // write here, for example after another process renamed a new file over it.
    if (!loaded_.load(std::memory_order_acquire) || stampOf(file_) != stamp_) {
        ok = readFileLocked(error);
        // Marked loaded so reads are not held up. stamp_ keeps its old value, so the next commit
        // tries the file again.
        if (!ok) {
            std::unique_lock lock(mutex_);
            loaded_ = true;
        }
    }
    keepLocked(std::move(changes));
    // A failed read leaves the change pending. With nothing pending, synchronize only reads.
    if (!ok || pending_.empty()) return ok;
    if (!writeLocked(error)) return false;
    // Cleared only after a successful write.
    pending_.clear();
    return true;
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) {
    loadIfNeeded();
    std::shared_lock lock(mutex_);
    // A stored value hides the registered default for the same key.
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) {
    auto v = objectForKey(key);
    if (!v) return false;
    if (auto b = v->boolValue()) return *b;
    if (auto d = v->doubleValue()) return *d != 0;
    // Only the exact strings "YES", "yes", "true" or "1" are true; other strings, arrays and
    // dictionaries give false.
    if (const std::string* s = v->string()) return *s == "YES" || *s == "yes" || *s == "true" || *s == "1";
    return false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (auto i = v->intValue()) return *i;
    // The range test keeps the cast defined. It truncates toward zero: 2.9 gives 2, -2.9 gives -2,
    // and 1e19 gives 0.
    if (auto d = v->doubleValue(); d && *d > -9.2e18 && *d < 9.2e18) return static_cast<std::int64_t>(*d);
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) {
    auto v = objectForKey(key);
    return v ? v->doubleValue().value_or(0) : 0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) {
    auto v = objectForKey(key);
    if (v && v->string()) return *v->string();
    return std::nullopt;
}

std::optional<Bytes> UserDefaults::dataForKey(std::string_view key) {
    auto v = objectForKey(key);
    if (v && v->bytes()) return *v->bytes();
    return std::nullopt;
}

Dictionary UserDefaults::dictionaryRepresentation() {
    loadIfNeeded();
    std::shared_lock lock(mutex_);
    // Registered defaults first; stored values then overwrite them key by key.
    Dictionary all = registered_;
    for (const auto& [key, value] : values_) all.insert_or_assign(key, value);
    return all;
}

bool UserDefaults::setObject(const Value& value, std::string_view key, ErrorRef* error) {
    if (value.isNull()) return removeObjectForKey(key, error);
    std::string why;
    // A key holding NUL is refused before the value is checked; otherwise isPropertyList fills
    // `why` for the value.
    if (key.find('\0') != std::string_view::npos) why = "a key holding a NUL character";
    if (!why.empty() || !PropertyListSerialization::isPropertyList(value, &why)) {
        if (error) {
            *error = Error::make(std::string(NSCocoaErrorDomain), NSPropertyListWriteInvalidError,
                                 Dictionary{{std::string(NSLocalizedDescriptionKey),
                                             "The value for key \"" + std::string(key) +
                                                 "\" cannot be stored in user defaults: it holds " + why + "."}});
        }
        return false;
    }
    Changes changes;
    changes.emplace(std::string(key), value);
    return commit(std::move(changes), error);
}

bool UserDefaults::removeObjectForKey(std::string_view key, ErrorRef* error) {
    Changes changes;
    changes.emplace(std::string(key), std::nullopt);
    return commit(std::move(changes), error);
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    // In memory only; a later registration of the same key replaces the earlier one.
    std::unique_lock lock(mutex_);
    for (const auto& [key, value] : defaults) registered_.insert_or_assign(key, value);
}

// An empty change set: commit still reads a replaced file and writes pending changes.
bool UserDefaults::synchronize(ErrorRef* error) { return commit({}, error); }

}  // namespace ox
