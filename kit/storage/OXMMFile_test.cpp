/*
 * Tests the memory-mapped input and output file classes against files in a fresh temporary
 * directory owned by the fixture. Input maps a whole regular file and reports each failure as
 * OXErrorCodeFileReadFailed carrying the path and an underlying system error. Output creates or
 * resizes a file to the requested size, exposes its bytes through data(), and cuts the file to
 * finalSize() when the object is released. Results are read back with contents() only after the
 * output object's scope has closed, so the release-time truncation has already run.
 */
#include "kit/storage/OXMMFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "kit/errors/OXError.h"
#include "kit/storage/LogCapture_test.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// Reads every byte of p in binary mode, so zero bytes survive the comparison with the expected
// text.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OXMMFileTest : public ::testing::Test {
protected:
    // Creates or overwrites name inside the temporary directory with exactly these bytes, in
    // binary mode with no newline translation. The unnamed stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::string file(const std::string& name, const std::string& bytes) {
        const fs::path p = dir.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Each test gets its own directory, so the fixed file names used by the tests never collide.
    testing::TempDir dir;
};

TEST_F(OXMMFileTest, InputMapsTheWholeFile) {
    const std::string path = file("three", "abc");
    ErrorRef error;
    auto in = OXMMInputFile::initWithPath(path, &error);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->size(), 3u);
    EXPECT_EQ(in->path(), path);
    EXPECT_GE(in->fd(), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(in->data()), in->size()), "abc");
}

TEST_F(OXMMFileTest, OpeningFailuresCarryThePathAndTheSystemError) {
    ::mkfifo((dir.path() / "fifo").c_str(), 0600);
    // For each path, the errno expected underneath the read error, or 0 where any nonzero value is
    // accepted. An empty file must fail with EINVAL, and the FIFO must be refused instead of
    // blocking on open.
    const struct {
        std::string path;
        int systemError;  // 0: any
    } cases[] = {
        {(dir.path() / "missing").string(), ENOENT},
        {file("empty", ""), EINVAL},
        {dir.path().string(), 0},
        {(dir.path() / "fifo").string(), 0},  // refused, not waited on
    };
    for (const auto& c : cases) {
        ErrorRef error;
        EXPECT_EQ(OXMMInputFile::initWithPath(c.path, &error), nullptr) << c.path;
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->code(), OXErrorCodeFileReadFailed);
        EXPECT_EQ(ox_path(error), c.path);
        // Every failure carries a nonzero system error, even in the cases where its exact value is
        // not pinned.
        ASSERT_TRUE(ox_systemError(ox_underlyingError(error))) << c.path;
        if (c.systemError) {
            EXPECT_EQ(ox_systemError(ox_underlyingError(error)), c.systemError) << c.path;
        }
    }
}

TEST_F(OXMMFileTest, OutputCreatesWritesAndCutsOnRelease) {
    const std::string path = (dir.path() / "out").string();
    ErrorRef error;
    {
        auto out = OXMMOutputFile::initWithPath(path, 100, 0640, &error);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), 100u);
        EXPECT_EQ(out->finalSize(), 100u);
        // A newly created file of size 100 reads as 100 zero bytes before anything is written.
        EXPECT_EQ(contents(path), std::string(100, '\0'));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0640u & ~0022u);
        std::memcpy(out->data(), "0123456789012345678901234567890123456789", 40);
        // Only the first 40 bytes are kept: at the closing brace the release cuts the file from
        // 100 bytes to 40.
        out->setFinalSize(40);
    }
    EXPECT_EQ(contents(path), "0123456789012345678901234567890123456789");
}

// For "0123456789" opened at size 4, data() shows "0123" and the file is cut to it. "ab" is padded
// to "ab\0\0". A final size of 6 above size 4 adds two zero bytes after release.
TEST_F(OXMMFileTest, OutputFinalSizes) {
    const struct {
        std::string existing;  // absent file when empty
        std::uint64_t size;
        std::optional<std::uint64_t> finalSize;
        std::string visible;  // through data() on opening
        std::string after;
    } cases[] = {
        {"0123456789", 4, std::nullopt, "0123", "0123"},                   // cut, first bytes kept
        {"ab", 4, std::nullopt, std::string("ab\0\0", 4), std::string("ab\0\0", 4)},  // extended with zeros
        {"abcd", 4, 6, "abcd", std::string("abcd\0\0", 6)},               // final size above size
        {"abcd", 4, 4, "abcd", "abcd"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Names f0, f1, … give each case its own file.
        const std::string path = file("f" + std::to_string(n++), c.existing);
        ErrorRef error;
        {
            auto out = OXMMOutputFile::initWithPath(path, c.size, 0600, &error);
            ASSERT_TRUE(out) << path;
            EXPECT_EQ(std::string(static_cast<const char*>(out->data()), out->size()), c.visible);
            // Without setFinalSize, finalSize stays at size, which is why the first two cases end
            // at 4 bytes.
            if (c.finalSize) out->setFinalSize(*c.finalSize);
        }
        EXPECT_EQ(contents(path), c.after) << c.existing;
    }
}

// A size of 0 fails with OXErrorCodeFileWriteFailed, yet the existing "abc" has already been
// truncated to empty. A path under a directory that does not exist fails with ENOENT. The same
// error variable is reused for both calls.
TEST_F(OXMMFileTest, OutputFailures) {
    ErrorRef error;
    const std::string empty = file("to-empty", "abc");
    EXPECT_EQ(OXMMOutputFile::initWithPath(empty, 0, 0600, &error), nullptr);
    EXPECT_EQ(error->code(), OXErrorCodeFileWriteFailed);
    EXPECT_EQ(ox_path(error), empty);
    EXPECT_EQ(contents(empty), "");  // cut all the same

    const std::string unreachable = (dir.path() / "no-dir" / "f").string();
    EXPECT_EQ(OXMMOutputFile::initWithPath(unreachable, 10, 0600, &error), nullptr);
    EXPECT_EQ(error->code(), OXErrorCodeFileWriteFailed);
    EXPECT_EQ(ox_systemError(ox_underlyingError(error)), ENOENT);
}

TEST_F(OXMMFileTest, AFinalLengthThatCannotBeSetIsLogged) {
    const std::string path = (dir.path() / "f").string();
    testing::LogCapture log;
    {
        // A null error pointer is accepted.
        auto out = OXMMOutputFile::initWithPath(path, 8, 0600, nullptr);
        ASSERT_TRUE(out);
        // UINT64_MAX cannot become a file length. The truncation attempted at release fails, is
        // logged once, and the file keeps its mapped size of 8.
        out->setFinalSize(UINT64_MAX);
    }
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind with position 0 only tests that the line begins with this prefix; the system message
    // after ": " is not pinned.
    EXPECT_EQ(log.lines()[0].rfind("Failed to truncate file to size 18446744073709551615: ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(fs::file_size(path), 8u);
}

}  // namespace
}  // namespace ox
