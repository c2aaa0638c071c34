#include "platform/analytics/JSONLineSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    // Only a regular file is opened, without blocking: a FIFO at the spool's path
    // would otherwise wait for a peer for ever.
    LockedFile(const std::filesystem::path& path, int flags, int lockType, FileReadFailure* failure) {
        fd_ = openRegularFile(path, flags, failure);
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

}  // namespace

bool JSONLineSpool::append(const Value& record, ErrorRef* error) {
    const std::string line = analytics_internal::serializeLine(record) + '\n';

    std::lock_guard lock(mutex_);
    FileReadFailure why;
    LockedFile file(path_, O_WRONLY | O_APPEND | O_CREAT, LOCK_EX, &why);
    if (file.fd() < 0) return posixFailure(error, why.code, "open", path_, &why);

    struct stat before {};
    if (::fstat(file.fd(), &before) != 0) return posixFailure(error, errno, "examine", path_);

    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(file.fd(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int code = n < 0 ? errno : EIO;
            // Under the exclusive lock nobody else has appended since fstat.
            if (written > 0 && ::ftruncate(file.fd(), before.st_size) != 0) {
                // Nothing more can be done; the reader reports the damaged line.
            }
            return posixFailure(error, code, "write", path_);
        }
        written += static_cast<std::size_t>(n);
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
