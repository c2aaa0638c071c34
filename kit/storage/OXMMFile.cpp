/*
 * Opens, measures and maps files for OXMMInputFile and OXMMOutputFile. Each factory creates the
 * object before acquiring anything, so on any failure the early return destroys it, and the
 * destructor unmaps and closes whatever was already acquired. Release failures cannot be returned
 * from a destructor, so the helpers log them instead.
 */
#include "kit/storage/OXMMFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "kit/errors/OXError.h"
#include "kit/logging/OXLogger.h"

namespace ox {

namespace {

// The system's text for the current errno.
std::string systemMessage() { return ox_systemErrorMessage(ox_errorWithSystemError()).value_or(""); }

// nullptr means mmap was never reached and MAP_FAILED means it failed; in both cases there is
// nothing to unmap.
bool mapped(const void* p) { return p != nullptr && p != MAP_FAILED; }

void unmap(const void* data, std::uint64_t size) {
    if (mapped(data) && ::munmap(const_cast<void*>(data), size) != 0) {
        OX_LOG_ERROR("Failed unmapping file from memory: %@", systemMessage());
    }
}

// A negative descriptor means open failed or never ran.
void closeFile(int fd) {
    if (fd >= 0 && ::close(fd) != 0) OX_LOG_ERROR("Failed closing file: %d: %@", fd, systemMessage());
}

template <class F>
std::unique_ptr<F> failed(std::int64_t code, const std::string& path, ErrorRef* error) {
    // The system error is read before the partly built object is destroyed.
    ErrorRef e = ox_errorWithCodePathUnderlyingError(code, path, ox_errorWithSystemError());
    // With a null error pointer the record is dropped and only the nullptr reports the failure.
    if (error) *error = std::move(e);
    return nullptr;
}

}  // namespace

std::unique_ptr<OXMMInputFile> OXMMInputFile::initWithPath(const std::string& path, ErrorRef* error) {
    std::unique_ptr<OXMMInputFile> f(new OXMMInputFile(path));
    // O_NONBLOCK: a FIFO in the path's place fails to map instead of blocking the open.
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f->fd_ < 0) return failed<OXMMInputFile>(OXErrorCodeFileReadFailed, path, error);
    // The end offset gives the size, and the offset is then put back to the start. A length of 0
    // makes the mmap below fail.
    const off_t end = ::lseek(f->fd_, 0, SEEK_END);
    if (end < 0 || ::lseek(f->fd_, 0, SEEK_SET) < 0) return failed<OXMMInputFile>(OXErrorCodeFileReadFailed, path, error);
    f->size_ = static_cast<std::uint64_t>(end);
    void* p = ::mmap(nullptr, f->size_, PROT_READ, MAP_PRIVATE, f->fd_, 0);
    // Stored before the check so the destructor sees MAP_FAILED and skips munmap.
    f->data_ = p;
    if (p == MAP_FAILED) return failed<OXMMInputFile>(OXErrorCodeFileReadFailed, path, error);
    return f;
}

OXMMInputFile::~OXMMInputFile() {
    unmap(data_, size_);
    closeFile(fd_);
}

std::unique_ptr<OXMMOutputFile> OXMMOutputFile::initWithPath(const std::string& path, std::uint64_t size,
                                                             std::uint16_t mode, ErrorRef* error) {
    std::unique_ptr<OXMMOutputFile> f(new OXMMOutputFile(path));
    f->fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
    if (f->fd_ < 0) return failed<OXMMOutputFile>(OXErrorCodeFileWriteFailed, path, error);
    // off_t cannot hold such a size, for example 2^63. errno is set by hand so that failed()
    // reports EFBIG, and the descriptor that is already open is closed on destruction.
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EFBIG;
        return failed<OXMMOutputFile>(OXErrorCodeFileWriteFailed, path, error);
    }
    // Extends a shorter file with zeros or cuts a longer one down to exactly size bytes.
    if (::ftruncate(f->fd_, static_cast<off_t>(size)) != 0) {
        return failed<OXMMOutputFile>(OXErrorCodeFileWriteFailed, path, error);
    }
    // Until the mapping exists, release leaves the length alone.
    f->size_ = f->finalSize_ = size;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, f->fd_, 0);
    f->data_ = p;
    if (p == MAP_FAILED) return failed<OXMMOutputFile>(OXErrorCodeFileWriteFailed, path, error);
    return f;
}

OXMMOutputFile::~OXMMOutputFile() {
    unmap(data_, size_);
    if (fd_ >= 0) {
        // The mapping is already gone, so no mapped page lies past a shortened end. For example,
        // size 1<<20 with finalSize 40 truncates the file to 40 bytes, and an equal finalSize
        // skips the call.
        if (finalSize_ != size_ &&
            (finalSize_ > static_cast<std::uint64_t>(INT64_MAX) || ::ftruncate(fd_, static_cast<off_t>(finalSize_)) != 0)) {
            // Set so the logged message describes the oversized length rather than a stale errno.
            if (finalSize_ > static_cast<std::uint64_t>(INT64_MAX)) errno = EFBIG;
            OX_LOG_ERROR("Failed to truncate file to size %lu: %@", static_cast<unsigned long>(finalSize_),
                         systemMessage());
        }
        closeFile(fd_);
    }
}

}  // namespace ox
