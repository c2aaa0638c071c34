#pragma once
// Whole files mapped into memory: OXMMInputFile maps a file read-only and
// private (pages load on demand, nothing is written back); OXMMOutputFile maps a
// file of a chosen size read-write and shared, so writes through data() reach
// the file, and gives it finalSize() bytes when released.
//
//   ox::ErrorRef error;
//   if (auto in = ox::OXMMInputFile::initWithPath("/tmp/a.bin", &error)) sum(in->data(), in->size());
//   auto out = ox::OXMMOutputFile::initWithPath("/tmp/b.bin", 1 << 20, 0644, &error);
//   std::memcpy(out->data(), bytes, 40);
//   out->setFinalSize(40);   // the file is cut to 40 bytes when `out` goes away
//
// Opening fails with OXErrorCodeFileReadFailed (4, input) or
// OXErrorCodeFileWriteFailed (5, output), the path, and the system error as the
// underlying error; a file of length 0 cannot be mapped and fails likewise (an
// output file is still created or cut to 0 bytes). An output file is created
// with `mode` when missing and never truncated on opening. Failures on release
// are logged at ERROR in category "DEDiv": "Failed unmapping file from memory:
// %@", "Failed to truncate file to size %lu: %@", "Failed closing file: %d: %@".
// No explicit flush is made: the pages reach the file through the shared mapping.
//
// A mapping is no copy: when another process truncates the file while it is
// mapped, touching a page past the new end raises SIGBUS, which kills the
// program (this class installs no handler, and an error cannot be returned
// from a memory access). Map only files that nobody else shortens, such as
// files this program wrote itself or keeps locked; read other files, above all
// ones another user or program may change, with read(2) into a buffer instead.
//
// Threading: no locks. Several threads may read (or write disjoint parts of)
// the mapping; releasing the object while another thread uses data() is the
// caller's fault.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Error.h"

namespace ox {

class OXMMInputFile {
public:
    // Absent (and the error) when the file cannot be opened, measured or mapped.
    static std::unique_ptr<OXMMInputFile> initWithPath(const std::string& path, ErrorRef* error);
    ~OXMMInputFile();
    OXMMInputFile(const OXMMInputFile&) = delete;
    OXMMInputFile& operator=(const OXMMInputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const void* data() const { return data_; }
    std::uint64_t size() const { return size_; }

private:
    explicit OXMMInputFile(std::string path) : path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
    const void* data_ = nullptr;
    std::uint64_t size_ = 0;
};

class OXMMOutputFile {
public:
    // Opens (creating with `mode` when missing), sets the length to `size` and maps it.
    static std::unique_ptr<OXMMOutputFile> initWithPath(const std::string& path, std::uint64_t size,
                                                        std::uint16_t mode, ErrorRef* error);
    ~OXMMOutputFile();
    OXMMOutputFile(const OXMMOutputFile&) = delete;
    OXMMOutputFile& operator=(const OXMMOutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void* data() const { return data_; }
    std::uint64_t size() const { return size_; }
    // The length the file gets on release; starts at size().
    std::uint64_t finalSize() const { return finalSize_; }
    void setFinalSize(std::uint64_t finalSize) { finalSize_ = finalSize; }

private:
    explicit OXMMOutputFile(std::string path) : path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
    void* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t finalSize_ = 0;
};

}  // namespace ox
