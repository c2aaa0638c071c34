#pragma once
// The application's standard key-value store: one property-list dictionary per
// suite, kept as a binary property list in the container
// (Library/Preferences/<bundle identifier>.plist). The file is read on first
// use and cached; every change is written at once, atomically (a 0600 temporary
// file beside it, then rename), under an advisory lock (flock on
// "<file>.lock", kept open between writes) taken around the whole
// read-modify-write, and the file is read again first whenever another process
// has replaced it since (our own last write is known by the status it left:
// device, inode, size, modification time). So two processes of one application
// that change different keys both keep their change. A file that cannot be
// read as a dictionary is set aside as "<file>.corrupt-<UTC time>" (never
// emptied in place) and reported once through the issue handler; the store
// then starts empty. Temporary files that a writer killed before its rename
// left beside the store ("<file>.tmp-<pid>-…", whose process is gone) are
// removed when the store is first read and at every write.
//
//   auto& defaults = ox::UserDefaults::standard();
//   defaults.setObject(ox::Value(true), "OXStalledMainThread");
//   if (defaults.boolForKey("OXStalledMainThread")) { … }
//
// Values are property-list kinds (bool, numbers, text, bytes, dates, arrays,
// dictionaries); setting the null marker removes the key. A write that fails
// keeps the change in memory and retries it with the next write; the call
// returns false and hands out the error.
//
// Reads see this process's changes at once and another process's changes after
// this process's next write or synchronize().
//
// Threading: any thread; reads share a lock, writes are serialised.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

namespace bundle_detail {
class BinaryDictionaryWriter;
}

class UserDefaults {
public:
    // The store of the main bundle's identifier in the current container; made
    // on first use (the container and bundle chosen then stay for the process).
    static UserDefaults& standard();

    // A store kept in `file` (its directory is created when missing).
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    ~UserDefaults();

    const std::filesystem::path& filePath() const { return file_; }

    // The value under `key`, else the registered default, else absent.
    std::optional<Value> objectForKey(std::string_view key);
    bool boolForKey(std::string_view key);                // false when absent or no number
    std::int64_t integerForKey(std::string_view key);     // 0 when absent or no number
    double doubleForKey(std::string_view key);            // 0 when absent or no number
    std::optional<std::string> stringForKey(std::string_view key);
    std::optional<Bytes> dataForKey(std::string_view key);
    // Every stored key with its value (registered defaults underneath).
    Dictionary dictionaryRepresentation();

    // Stores (null marker: removes) and writes the file. False with an error
    // when the value is no property list (nothing changes) or the write failed
    // (the change stays in memory and is written with the next write).
    bool setObject(const Value& value, std::string_view key, ErrorRef* error = nullptr);
    bool removeObjectForKey(std::string_view key, ErrorRef* error = nullptr);

    // Fallbacks that are never written to the file.
    void registerDefaults(const Dictionary& defaults);

    // Writes changes a failed write left behind and reads the file again if
    // another process replaced it. False with an error when the write fails.
    bool synchronize(ErrorRef* error = nullptr);

    // Where the store reports what no caller asked about (a corrupt file set
    // aside). Process-wide; by default a line on standard error. The kit routes
    // it to its logger.
    using IssueHandler = std::function<void(const ErrorRef&)>;
    static void setIssueHandler(IssueHandler handler);

private:
    struct FileStamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeNs = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    using Changes = std::map<std::string, std::optional<Value>, std::less<>>;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    // Hashed: a read of a cached key is the store's most frequent call.
    using Values = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;

    void loadIfNeeded();
    // With writeMutex_ held and the file locked: reads the file, keeping pending changes on top.
    bool readFileLocked(ErrorRef* error);
    bool writeLocked(ErrorRef* error);
    bool commit(Changes changes, ErrorRef* error);
    template <class Map>
    static void apply(Map& values, const std::string& key, const std::optional<Value>& change);
    // With writeMutex_ held: applies `changes` and keeps them until written.
    void keepLocked(Changes changes);
    // The advisory lock around a read-modify-write (writeMutex_ held).
    bool lockFile(ErrorRef* error);
    void unlockFile();
    bool openLock(ErrorRef* error);
    void closeLock();
    static FileStamp stampOf(const struct stat& st);
    static FileStamp stampOf(const std::filesystem::path& path);
    static void report(const ErrorRef& error);

    std::filesystem::path file_;
    std::filesystem::path lockFile_;

    std::mutex writeMutex_;  // one writer (and file reader) at a time; guards the members below
    Changes pending_;        // changes not yet on disk
    FileStamp stamp_;        // the file as last read or written here
    // values_ in the serialiser's form, so a write converts only what changed.
    std::unique_ptr<bundle_detail::BinaryDictionaryWriter> plist_;
    // Kept open between writes; a descriptor inherited across fork() is not
    // used, as its lock would be shared with the parent.
    int lockFd_ = -1;
    int lockPid_ = 0;
    std::uint64_t lockDevice_ = 0, lockInode_ = 0;

    mutable std::shared_mutex mutex_;  // guards the members below
    std::atomic<bool> loaded_{false};  // set once, under both mutexes; read without them
    Values values_;
    Dictionary registered_;
};

}  // namespace ox
