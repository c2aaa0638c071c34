#include "platform/analytics/JSONLineSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/analytics/internal/JSONValue.h"
#include "platform/core/Format.h"
#include "platform/core/NestingDepth.h"
#include "platform/core/RegularFile.h"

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

// Cuts the locked file down to its newest whole lines that fit in `keep` bytes.
// The kept tail is read before the file is emptied, so only a crash between
// the two writes can lose those lines.
int dropOldestLines(int fd, std::uint64_t size, std::uint64_t keep) {
    std::string tail;
    if (keep > 0) {
        // One byte more than kept says whether the tail starts on a line boundary.
        const std::uint64_t from = size > keep ? size - keep - 1 : 0;
        tail.resize(static_cast<std::size_t>(size - from));
        std::size_t got = 0;
        while (got < tail.size()) {
            ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        tail.resize(got);
        if (from > 0) {
            const auto newline = tail.find('\n');
            tail.erase(0, newline == std::string::npos ? tail.size() : newline + 1);
        }
    }
    if (::ftruncate(fd, 0) != 0) return errno;
    std::size_t written = 0;
    return writeAll(fd, tail, &written);  // O_APPEND: from the start of the emptied file
}

}  // namespace

bool JSONLineSpool::append(const Value& record, ErrorRef* error) {
    const std::string line = analytics_internal::serializeLine(record) + '\n';

    std::lock_guard lock(mutex_);
    FileReadFailure why;
    // Cutting the file back reads its newest lines first.
    LockedFile file(path_, (sizeLimit_ > 0 ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT, LOCK_EX, &why);
    if (file.fd() < 0) return posixFailure(error, why.code, "open", path_, &why);

    struct stat before {};
    if (::fstat(file.fd(), &before) != 0) return posixFailure(error, errno, "examine", path_);

    auto size = static_cast<std::uint64_t>(before.st_size);
    if (sizeLimit_ > 0 && size + line.size() > sizeLimit_) {
        // Cut back to three quarters of the limit, so that a full spool is rewritten once
        // per quarter of it appended rather than at every append.
        const std::uint64_t target = sizeLimit_ - sizeLimit_ / 4;
        const std::uint64_t keep = line.size() < target ? target - line.size() : 0;
        if (int code = dropOldestLines(file.fd(), size, keep)) return posixFailure(error, code, "rotate", path_);
        struct stat after {};
        if (::fstat(file.fd(), &after) != 0) return posixFailure(error, errno, "examine", path_);
        size = static_cast<std::uint64_t>(after.st_size);
    }

    std::size_t written = 0;
    if (int code = writeAll(file.fd(), line, &written)) {
        // Under the exclusive lock nobody else has appended since fstat.
        if (written > 0 && ::ftruncate(file.fd(), static_cast<off_t>(size)) != 0) {
            // Nothing more can be done; the reader reports the damaged line.
        }
        return posixFailure(error, code, "write", path_);
    }
    return true;
}

std::optional<std::vector<Value>> JSONLineSpool::readAll(ErrorRef* error) const {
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
            if (error)
                *error = Error::make("NSCocoaErrorDomain", 3840,
                                     Dictionary{
                                         {std::string(NSLocalizedDescriptionKey),
                                          tooDeep ? stringWithFormat("Line %lu of the spool nests deeper than %lu levels.",
                                                                     static_cast<unsigned long>(lineNumber),
                                                                     static_cast<unsigned long>(kMaximumNestingDepth))
                                                  : stringWithFormat("Line %lu of the spool is not valid JSON.",
                                                                     static_cast<unsigned long>(lineNumber))},
                                         {std::string(NSFilePathErrorKey), path_.string()},
                                     });
            return std::nullopt;
        }
        records.push_back(analytics_internal::fromJSON(json));
    }
    return records;
}

}  // namespace ox
