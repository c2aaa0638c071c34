/*
 * Exercises FileManager against real files in a temporary directory: hard and symbolic links for
 * identifiers, the extended attribute behind backup exclusion, statvfs for capacity, and the
 * container's standard directories. Each test creates files through the standard library, calls
 * the static methods, and checks the results against direct system calls or known values. The last
 * test changes the process-wide container path and resets it at the end.
 */
#include "platform/storage/FileManager.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>

#include "platform/bundle/ApplicationContainer.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

TEST(FileManagerTest, ResourceValuesIdentifyHardLinksAsOneFile) {
    ox::testing::TempDir dir;
    fs::path file = dir.path() / "ten.bin", link = dir.path() / "hard", sym = dir.path() / "sym";
    // Ten bytes, so fileSize must read 10.
    std::ofstream(file) << "0123456789";
    fs::create_hard_link(file, link);
    fs::create_symlink(file, sym);

    auto a = FileManager::resourceValues(file), b = FileManager::resourceValues(link),
         s = FileManager::resourceValues(sym), d = FileManager::resourceValues(dir.path());
    ASSERT_TRUE(a && b && s && d);
    // A hard link shares the inode, so both paths give one identifier.
    EXPECT_EQ(a->identifier, b->identifier);
    EXPECT_EQ(a->fileSize, 10u);
    EXPECT_EQ(a->name, "ten.bin");
    EXPECT_NE(s->identifier, a->identifier);  // the link itself, not followed
    EXPECT_TRUE(s->isSymbolicLink);
    // lstat sees a link, not a regular file, so no size is reported.
    EXPECT_FALSE(s->fileSize);
    EXPECT_TRUE(d->isDirectory);
    EXPECT_FALSE(d->fileSize);

    ErrorRef error;
    // A missing path fails with ENOENT, and the error carries the path as given under
    // NSFilePathErrorKey.
    EXPECT_FALSE(FileManager::resourceValues(dir.path() / "missing", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(*error->infoValue(NSFilePathErrorKey), Value((dir.path() / "missing").string()));
}

TEST(FileManagerTest, BackupExclusionIsAnExtendedAttributeAndRefusalsAreClear) {
    ox::testing::TempDir dir;
    fs::path file = dir.path() / "cache.db";
    std::ofstream(file) << "x";
    // A fresh file has no attribute; ENODATA reads as false, not as an error.
    EXPECT_EQ(FileManager::isExcludedFromBackup(file), false);
    ASSERT_TRUE(FileManager::setExcludedFromBackup(file, true));
    EXPECT_EQ(FileManager::isExcludedFromBackup(file), true);
    char value[4] = {};
    // The raw attribute is exactly one byte long, the only form read back as excluded.
    EXPECT_EQ(getxattr(file.c_str(), "user.ox.excludedFromBackup", value, sizeof value), 1);
    ASSERT_TRUE(FileManager::setExcludedFromBackup(file, false));
    EXPECT_EQ(FileManager::isExcludedFromBackup(file), false);
    EXPECT_TRUE(FileManager::setExcludedFromBackup(file, false));  // already clear

    // procfs keeps no extended attributes.
    ErrorRef error;
    // ENOTSUP must reach the caller with attributeError's special description.
    EXPECT_FALSE(FileManager::setExcludedFromBackup("/proc/self/status", true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOTSUP);
    EXPECT_NE(error->localizedDescription().find("does not support extended attributes"), std::string::npos);

    // Cleared so that the assertions below see only the next call's error.
    error = nullptr;
    EXPECT_FALSE(FileManager::setExcludedFromBackup(dir.path() / "missing", true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
}

TEST(FileManagerTest, VolumeCapacityComesFromTheVolumeHoldingThePath) {
    ox::testing::TempDir dir;
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    auto c = FileManager::volumeCapacity(dir.path());
    ASSERT_TRUE(c);
    // Assumes the volume reports a nonzero f_frsize, the unit volumeCapacity then uses.
    EXPECT_EQ(c->total, std::uint64_t(vfs.f_blocks) * vfs.f_frsize);
    EXPECT_GT(c->total, 0u);
    EXPECT_LE(c->available, c->total);
    EXPECT_EQ(c->availableForImportantUsage, c->available);
    ErrorRef error;
    EXPECT_FALSE(FileManager::volumeCapacity(dir.path() / "missing", &error));
    EXPECT_TRUE(error);
}

TEST(FileManagerTest, StandardDirectoriesLieInTheContainerAndExist) {
    ox::testing::TempDir dir;
    // Process-wide, read at each directory() call, and reset at the end of the test.
    ApplicationContainer::setContainerPath(dir.path());
    const std::pair<SearchPathDirectory, fs::path> cases[] = {
        {SearchPathDirectory::Documents, "Documents"},
        {SearchPathDirectory::Library, "Library"},
        {SearchPathDirectory::Caches, "Library/Caches"},
        {SearchPathDirectory::ApplicationSupport, "Library/Application Support"},
        {SearchPathDirectory::Temporary, "tmp"},
    };
    for (const auto& [kind, relative] : cases) {
        auto path = FileManager::directory(kind);
        ASSERT_TRUE(path) << relative;
        // directory() must create each directory at its fixed place inside the container.
        EXPECT_EQ(*path, dir.path() / relative);
        EXPECT_TRUE(fs::is_directory(*path)) << relative;
    }
    // A file where the container should be: a clear failure, not a path.
    ApplicationContainer::setContainerPath(dir.path() / "Documents" / "file");
    // The file exists before the call, so the container lookup must fail and fill the error.
    std::ofstream(dir.path() / "Documents" / "file") << "x";
    ErrorRef error;
    EXPECT_FALSE(FileManager::directory(SearchPathDirectory::Caches, &error));
    EXPECT_TRUE(error);
    // Restores the default so later tests see no container path from this one.
    ApplicationContainer::setContainerPath(std::nullopt);
}

}  // namespace
}  // namespace ox
