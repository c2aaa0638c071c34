#pragma once
// Reading files whose content comes from outside the program (bundles, the
// container, spools). Whatever sits at the path, the read never blocks and never
// runs away: the file is opened with O_NONBLOCK (a FIFO does not wait for a
// writer), checked with fstat to be a regular file (a FIFO, a device such as a
// symlink to /dev/zero, a socket or a directory is refused), and read up to a
// cap that the caller chooses for the kind of file (a file that grows past it
// while being read is refused too).
//
//   ox::FileReadFailure why;
//   std::optional<ox::Bytes> bytes = ox::readRegularFile(path, 8 << 20, &why);
//   if (!bytes && why.code != ENOENT) report(why.reason);
//
// Threading: any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace ox {

struct FileReadFailure {
    // An errno value: ENOENT and the like from open(2), EISDIR for a directory,
    // EINVAL for any other file that is not regular, EFBIG past the cap.
    int code = 0;
    // What went wrong, to follow the file's name: "is a FIFO, not a regular
    // file", "cannot be opened: Permission denied".
    std::string reason;
};

// open(2) with O_NONBLOCK and O_CLOEXEC added to `flags`, then the regular-file
// check. The descriptor, or -1 with errno and `failure` set.
int openRegularFile(const std::filesystem::path& path, int flags, FileReadFailure* failure = nullptr,
                    unsigned mode = 0600);

// The regular-file check for a descriptor that is already open.
bool isRegularFile(int fd, FileReadFailure* failure = nullptr);

// Reads from `fd` to its end; absent (errno and `failure` set) when it holds
// more than `maxSize` bytes or a read fails.
std::optional<Bytes> readToEnd(int fd, std::uint64_t maxSize, FileReadFailure* failure = nullptr);

// openRegularFile for reading, then readToEnd.
std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::uint64_t maxSize,
                                     FileReadFailure* failure = nullptr);

}  // namespace ox
