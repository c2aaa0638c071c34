/*
 * Tests the regular-file reader against real files in a temporary directory and under /proc. The
 * tests check that the cap allows exactly maxSize bytes. They check that a FIFO, a symlink to one,
 * a device, a directory or a missing path fail with the expected code, errno and reason, and
 * without blocking. They also check the cap on files whose reported size is 0 and that opening for
 * writing checks the kind too.
 */
#include "platform/core/RegularFile.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(RegularFile, ReadsAFileUpToAndIncludingItsCap) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "f", std::ios::binary) << "0123456789";
    FileReadFailure why;
    // A cap of 10 on the 10-byte file succeeds; a cap of 9 then fails, so the limit is inclusive.
    std::optional<Bytes> bytes = readRegularFile(dir.path() / "f", 10, &why);
    ASSERT_TRUE(bytes) << why.reason;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "0123456789");

    EXPECT_FALSE(readRegularFile(dir.path() / "f", 9, &why));
    EXPECT_EQ(why.code, EFBIG);
    EXPECT_THAT(why.reason, HasSubstr("limit of 9 bytes"));

    std::ofstream(dir.path() / "empty", std::ios::binary).flush();
    // An empty file gives present but empty bytes, not absence.
    bytes = readRegularFile(dir.path() / "empty", 10);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->empty());
}

// Each of these once blocked in open() or read until memory ran out.
TEST(RegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // stat follows the link, so this is reported as a character device.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    fs::create_directory(dir.path() / "dir");
    fs::create_symlink(dir.path() / "fifo", dir.path() / "to-fifo");

    struct Case {
        const char* name;
        int code;
        const char* reason;
    } cases[] = {
        {"fifo", EINVAL, "is a FIFO, not a regular file"},
        {"to-fifo", EINVAL, "is a FIFO, not a regular file"},
        {"zero", EINVAL, "is a character device, not a regular file"},
        {"dir", EISDIR, "is a directory, not a regular file"},
        {"missing", ENOENT, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileReadFailure why;
        // Cleared so the check below shows that the call itself set errno.
        errno = 0;
        EXPECT_FALSE(readRegularFile(dir.path() / c.name, 1 << 20, &why));
        EXPECT_EQ(why.code, c.code);
        EXPECT_EQ(errno, c.code);
        EXPECT_THAT(why.reason, HasSubstr(c.reason));
    }
}

// Sizes that fstat does not know (0 for files under /proc) do not bypass the cap.
TEST(RegularFile, EnforcesTheCapOnWhatIsReadNotOnTheReportedSize) {
    FileReadFailure why;
    // fstat reports 0 bytes here, so only the per-read check can trip the cap of 16.
    std::optional<Bytes> whole = readRegularFile("/proc/self/status", 1 << 20, &why);
    ASSERT_TRUE(whole) << why.reason;
    ASSERT_GT(whole->size(), 16u);
    EXPECT_FALSE(readRegularFile("/proc/self/status", 16, &why));
    EXPECT_EQ(why.code, EFBIG);
}

TEST(RegularFile, OpenForWritingChecksTheKindToo) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    FileReadFailure why;
    // O_WRONLY on a FIFO without a reader fails at once instead of waiting.
    EXPECT_EQ(openRegularFile(dir.path() / "fifo", O_WRONLY | O_APPEND, &why), -1);
    EXPECT_EQ(why.code, EINVAL);
    EXPECT_EQ(why.reason, "is a FIFO, not a regular file");

    // O_CREAT uses the default mode 0600.
    int fd = openRegularFile(dir.path() / "new", O_WRONLY | O_CREAT, &why);
    ASSERT_GE(fd, 0) << why.reason;
    // The descriptor keeps O_NONBLOCK after a successful open.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_TRUE(isRegularFile(fd));
    ::close(fd);
}

}  // namespace
}  // namespace ox
