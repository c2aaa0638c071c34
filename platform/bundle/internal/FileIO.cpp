#include "platform/bundle/internal/FileIO.h"

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ox::bundle_detail {

std::optional<Bytes> readFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = saved;
        return std::nullopt;
    }
    Bytes out;
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return out;
}

ErrorRef posixError(int code, const std::filesystem::path& path, std::string description) {
    return Error::make(std::string(NSPOSIXErrorDomain), code,
                       Dictionary{{std::string(NSFilePathErrorKey), path.string()},
                                  {std::string(NSLocalizedDescriptionKey), std::move(description)},
                                  {std::string(NSLocalizedFailureReasonErrorKey), std::string(std::strerror(code))}});
}

}  // namespace ox::bundle_detail
