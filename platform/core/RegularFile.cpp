/*
 * Opens and reads files while refusing anything but a regular file and capping how much is read.
 * openRegularFile adds O_NONBLOCK before the fstat check, so opening a FIFO cannot wait for its
 * other end. readToEnd loops over read and checks the cap before each append, and readRegularFile
 * chains the two and closes the descriptor. Every failure goes through fail, which fills the
 * optional record and errno together. Callers save errno around close so the caller sees the
 * original code.
 */
#include "platform/core/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ox {

namespace {

// Returns false so callers can return it directly; failure may be null.
bool fail(FileReadFailure* failure, int code, std::string reason) {
    if (failure) *failure = FileReadFailure{code, std::move(reason)};
    errno = code;
    return false;
}

// Wording for the reason text; anything that matches no test reads "a special file".
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

}  // namespace

int openRegularFile(const std::filesystem::path& path, int flags, FileReadFailure* failure, unsigned mode) {
    int fd;
    // Retries when a signal interrupts open.
    do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int code = errno;
        // A FIFO without a reader (opened for writing) or a socket fails with
        // ENXIO; say what is there instead.
        struct stat st {};
        // stat follows symlinks. Only an ENXIO for something that is not regular is reworded;
        // other errors keep their strerror text.
        if (code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            fail(failure, EINVAL, std::string("is ") + kindOf(st.st_mode) + ", not a regular file");
        else
            fail(failure, code, std::string("cannot be opened: ") + std::strerror(code));
        return -1;
    }
    if (!isRegularFile(fd, failure)) {
        // Saved because close may overwrite errno.
        int code = errno;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

bool isRegularFile(int fd, FileReadFailure* failure) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int code = errno;
        return fail(failure, code, std::string("cannot be examined: ") + std::strerror(code));
    }
    if (S_ISREG(st.st_mode)) return true;
    // A directory gets EISDIR and any other non-regular kind gets EINVAL.
    return fail(failure, S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                std::string("is ") + kindOf(st.st_mode) + ", not a regular file");
}

std::optional<Bytes> readToEnd(int fd, std::uint64_t maxSize, FileReadFailure* failure) {
    auto tooLarge = [&] {
        fail(failure, EFBIG, "is larger than the limit of " + std::to_string(maxSize) + " bytes");
        return std::nullopt;
    };
    // The size is only a hint (files in /proc report 0); the cap is enforced on
    // what is actually read.
    struct stat st {};
    // An fstat failure is ignored here; the size only allows an early refusal and the reserve
    // below.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > maxSize)
        return tooLarge();
    Bytes out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            fail(failure, code, std::string("cannot be read: ") + std::strerror(code));
            return std::nullopt;
        }
        if (n == 0) return out;
        // Checked before appending, so the buffer never holds more than maxSize. A cap of 9 on a
        // file read as 0 bytes by fstat fails at the first 10-byte chunk.
        if (out.size() + static_cast<std::size_t>(n) > maxSize) return tooLarge();
        out.insert(out.end(), buffer, buffer + n);
    }
}

std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::uint64_t maxSize,
                                     FileReadFailure* failure) {
    int fd = openRegularFile(path, O_RDONLY, failure);
    if (fd < 0) return std::nullopt;
    std::optional<Bytes> bytes = readToEnd(fd, maxSize, failure);
    // Keeps readToEnd's errno across close, restoring it only when the read failed.
    int code = errno;
    ::close(fd);
    if (!bytes) errno = code;
    return bytes;
}

}  // namespace ox
