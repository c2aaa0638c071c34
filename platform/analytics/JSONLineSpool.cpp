#include "platform/analytics/JSONLineSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/analytics/internal/JSONValue.h"
#include "platform/core/CrashPoint.h"
#include "platform/core/Format.h"
#include "platform/core/NestingDepth.h"
#include "platform/core/RegularFile.h"
#include "platform/core/StaleTemporaryFiles.h"

namespace ox {

namespace {

// Spools are appended to for as long as nobody ships them; reading one back is
// for tests and shipping, and stops well before memory does.
constexpr std::uint64_t kMaxReadSize = 64 << 20;

class LockedFile {
public:
    // Only a regular file is opened, without blocking (a FIFO at the spool's path
    // would otherwise wait for a peer for ever), and never through a link in its
    // place, which could point anywhere.
    LockedFile(const std::filesystem::path& path, int flags, int lockType, FileReadFailure* failure) {
        fd_ = openRegularFile(path, flags | O_NOFOLLOW, failure);
        if (fd_ < 0) return;
        int rc;
        do rc = ::flock(fd_, lockType);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            int saved = errno;
            ::close(fd_);
            fd_ = -1;
            errno = saved;
        }
    }
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// `failure` names what is wrong with the file itself (its kind, its size); errno's text otherwise.
bool posixFailure(ErrorRef* error, int code, std::string_view what, const std::filesystem::path& path,
                  const FileReadFailure* failure = nullptr) {
    std::optional<std::string> reason;
    if (failure && (failure->code == EINVAL || failure->code == EFBIG)) reason = "it " + failure->reason;
    if (error)
        *error = Error::make(std::string(NSPOSIXErrorDomain), code,
                             Dictionary{
                                 {std::string(NSLocalizedDescriptionKey),
                                  stringWithFormat("Could not %s the spool: %s", what,
                                                   reason ? *reason : std::string(std::strerror(code)))},
                                 {std::string(NSFilePathErrorKey), path.string()},
                             });
    return false;
}

// Writes all of it; the errno of the failure otherwise (EIO when nothing moved).
int writeAll(int fd, std::string_view data, std::size_t* written) {
    *written = 0;
    while (*written < data.size()) {
        ssize_t n = ::write(fd, data.data() + *written, data.size() - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        *written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads exactly `size` bytes at `from`, fewer only at the end of the file.
int readAt(int fd, std::uint64_t from, std::string& out, std::size_t size) {
    out.resize(size);
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return 0;
}

// An append killed part-way leaves a line without its newline; that fragment
// was never acknowledged, and the next record must not be glued onto it, so
// it is cut off: the file ends after its last whole line again.
int cutTornTail(int fd, std::uint64_t& size) {
    if (size == 0) return 0;
    std::string chunk;
    if (int code = readAt(fd, size - 1, chunk, 1)) return code;
    if (chunk == "\n") return 0;
    std::uint64_t end = size;
    constexpr std::size_t kChunk = 4096;
    while (end > 0) {
        const std::uint64_t from = end > kChunk ? end - kChunk : 0;
        if (int code = readAt(fd, from, chunk, static_cast<std::size_t>(end - from))) return code;
        if (const auto newline = chunk.rfind('\n'); newline != std::string::npos) {
            end = from + newline + 1;
            break;
        }
        end = from;
    }
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) return errno;
    size = end;
    return 0;
}

// The locked spool, open for appending; reopened whenever the file we locked
// was replaced by a rotation in another process while we waited for the lock.
int openCurrent(const std::filesystem::path& path, int flags, int lockType, FileReadFailure* failure) {
    for (;;) {
        int fd = openRegularFile(path, flags | O_NOFOLLOW, failure);
        if (fd < 0) return -1;
        int rc;
        do rc = ::flock(fd, lockType);
        while (rc != 0 && errno == EINTR);
        struct stat held {}, named {};
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        const int code = rc != 0 ? errno : 0;
        ::close(fd);
        if (code != 0) {
            if (failure) *failure = FileReadFailure{code, std::string("cannot be locked: ") + std::strerror(code)};
            errno = code;
            return -1;
        }
    }
}

// Replaces the locked spool by a new file holding its newest whole lines that
// fit in `keep` bytes: written beside it, flushed, renamed over it. A kill at
// any point leaves the old file or the new one whole, never an emptied one.
// On success `fd` is the new file, locked, and `size` its length.
int dropOldestLines(const std::filesystem::path& path, int& fd, std::uint64_t& size, std::uint64_t keep) {
    static std::atomic<std::uint64_t> counter{0};
    std::string tail;
    if (keep > 0) {
        // One byte more than kept says whether the tail starts on a line boundary.
        const std::uint64_t from = size > keep ? size - keep - 1 : 0;
        if (int code = readAt(fd, from, tail, static_cast<std::size_t>(size - from))) return code;
        if (from > 0) {
            const auto newline = tail.find('\n');
            tail.erase(0, newline == std::string::npos ? tail.size() : newline + 1);
        }
    }
    removeStaleTemporaryFiles(path);
    std::filesystem::path temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fresh = ::open(temporary.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fresh < 0) return errno;
    std::size_t written = 0;
    int code = writeAll(fresh, tail, &written);
    // Locked before it has a name anyone else opens, so our record goes in first.
    if (code == 0 && ::flock(fresh, LOCK_EX) != 0) code = errno;
    if (code == 0 && ::fsync(fresh) != 0) code = errno;
    CrashPoint::reached("spool.rotate.written");
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        ::close(fresh);
        ::unlink(temporary.c_str());
        return code;
    }
    CrashPoint::reached("spool.rotate.renamed");
    ::close(fd);  // waiters on the old file wake, see it replaced and open the new one
    fd = fresh;
    size = tail.size();
    return 0;
}

}  // namespace

bool JSONLineSpool::append(const Value& record, ErrorRef* error) {
    const std::string line = analytics_internal::serializeLine(record) + '\n';

    std::lock_guard lock(mutex_);
    FileReadFailure why;
    // Read access: a torn tail is looked for, and rotation reads the newest lines.
    int fd = openCurrent(path_, O_RDWR | O_APPEND | O_CREAT, LOCK_EX, &why);
    if (fd < 0) return posixFailure(error, why.code, "open", path_, &why);
    struct Closer {
        int& fd;
        ~Closer() { ::close(fd); }  // closing releases the lock
    } closer{fd};

    struct stat before {};
    if (::fstat(fd, &before) != 0) return posixFailure(error, errno, "examine", path_);

    auto size = static_cast<std::uint64_t>(before.st_size);
    if (int code = cutTornTail(fd, size)) return posixFailure(error, code, "repair", path_);
    if (sizeLimit_ > 0 && size + line.size() > sizeLimit_) {
        // Cut back to three quarters of the limit, so that a full spool is rewritten once
        // per quarter of it appended rather than at every append.
        const std::uint64_t target = sizeLimit_ - sizeLimit_ / 4;
        const std::uint64_t keep = line.size() < target ? target - line.size() : 0;
        if (int code = dropOldestLines(path_, fd, size, keep)) return posixFailure(error, code, "rotate", path_);
    }

    std::size_t written = 0;
    const int code = writeAll(fd, line, &written);
    if (code != 0) {
        // Under the exclusive lock nobody else has appended since fstat.
        if (written > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            // Nothing more can be done; the next append cuts the torn line off.
        }
        return posixFailure(error, code, "write", path_);
    }
    return true;
}

std::optional<std::vector<Value>> JSONLineSpool::readAll(ErrorRef* error, std::vector<ErrorRef>* damagedLines) const {
    FileReadFailure why;
    LockedFile file(path_, O_RDONLY, LOCK_SH, &why);
    if (file.fd() < 0) {
        if (why.code == ENOENT) return std::vector<Value>{};
        posixFailure(error, why.code, "open", path_, &why);
        return std::nullopt;
    }
    std::optional<Bytes> bytes = readToEnd(file.fd(), kMaxReadSize, &why);
    if (!bytes) {
        posixFailure(error, why.code, "read", path_, &why);
        return std::nullopt;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());

    std::vector<Value> records;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // Refused past the nesting limit: converting the record recurses.
        bool tooDeep = false;
        auto json = nlohmann::json::parse(
            line,
            [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
                if ((event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start) &&
                    static_cast<std::size_t>(depth) >= kMaximumNestingDepth)
                    tooDeep = true;
                return !tooDeep;
            },
            false);
        if (json.is_discarded() || tooDeep) {
            // One bad line (torn by a kill, damaged on disk) costs that line, not the records around it.
            if (damagedLines)
                damagedLines->push_back(Error::make("NSCocoaErrorDomain", 3840,
                                     Dictionary{
                                         {std::string(NSLocalizedDescriptionKey),
                                          tooDeep ? stringWithFormat("Line %lu of the spool nests deeper than %lu levels.",
                                                                     static_cast<unsigned long>(lineNumber),
                                                                     static_cast<unsigned long>(kMaximumNestingDepth))
                                                  : stringWithFormat("Line %lu of the spool is not valid JSON.",
                                                                     static_cast<unsigned long>(lineNumber))},
                                         {std::string(NSFilePathErrorKey), path_.string()},
                                     }));
            continue;
        }
        records.push_back(analytics_internal::fromJSON(json));
    }
    return records;
}

}  // namespace ox
