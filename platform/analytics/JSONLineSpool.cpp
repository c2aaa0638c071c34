#include "platform/analytics/JSONLineSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/analytics/internal/JSONValue.h"
#include "platform/core/Format.h"

namespace ox {

namespace {

class LockedFile {
public:
    LockedFile(const std::filesystem::path& path, int flags, int lockType) {
        // A link in the spool's place could point anywhere: never follow it.
        do fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (fd_ < 0 && errno == EINTR);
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

bool posixFailure(ErrorRef* error, int code, std::string_view what, const std::filesystem::path& path) {
    if (error)
        *error = Error::make(std::string(NSPOSIXErrorDomain), code,
                             Dictionary{
                                 {std::string(NSLocalizedDescriptionKey),
                                  stringWithFormat("Could not %s the spool: %s", what, std::strerror(code))},
                                 {std::string(NSFilePathErrorKey), path.string()},
                             });
    return false;
}

}  // namespace

bool JSONLineSpool::append(const Value& record, ErrorRef* error) {
    const std::string line = analytics_internal::serializeLine(record) + '\n';

    std::lock_guard lock(mutex_);
    LockedFile file(path_, O_WRONLY | O_APPEND | O_CREAT, LOCK_EX);
    if (file.fd() < 0) return posixFailure(error, errno, "open", path_);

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
    LockedFile file(path_, O_RDONLY, LOCK_SH);
    if (file.fd() < 0) {
        if (errno == ENOENT) return std::vector<Value>{};
        posixFailure(error, errno, "open", path_);
        return std::nullopt;
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            posixFailure(error, errno, "read", path_);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }

    std::vector<Value> records;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) {
            if (error)
                *error = Error::make("NSCocoaErrorDomain", 3840,
                                     Dictionary{
                                         {std::string(NSLocalizedDescriptionKey),
                                          stringWithFormat("Line %lu of the spool is not valid JSON.",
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
