/*
 * Exercises the kit's file-manager helpers against temporary directories and checks results and
 * error records against the platform's own file calls. One shared application container is chosen
 * through storage_test::container() the first time it is asked for. Standard directories are kept
 * once found, so the directories test compares against that container, and tests that switch
 * containers switch back afterwards. The glob fixture builds a small tree whose directory link
 * points into a second temporary directory. The permission test forks a child, drops it to an
 * unprivileged user, and reports failures through a bitmask exit status.
 */
#include "kit/storage/OXFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "kit/errors/OXError.h"
#include "kit/logging/OXLogger.h"
#include "kit/storage/internal/TestContainer.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/storage/FileManager.h"
#include "testing/TempDir.h"

namespace ox {

namespace storage_test {
// Chooses one temporary directory as the container for the whole process: the static lambda calls
// setContainerPath only on the first call, and later calls just return the same path.
const std::filesystem::path& container() {
    static ox::testing::TempDir dir;
    static const bool chosen = [] {
        ApplicationContainer::setContainerPath(dir.path());
        return true;
    }();
    (void)chosen;
    return dir.path();
}
}  // namespace storage_test

namespace {

namespace fs = std::filesystem;

// Joins the underlying error's localized description and description so that assertion messages
// show why a write failed; it gives an empty string when there is no underlying error.
std::string causeDescription(const ErrorRef& e) {
    ErrorRef cause = ox_underlyingError(e);
    return cause ? cause->localizedDescription() + " " + cause->description() : "";
}

// The container must be set before any standard directory is first found, because found paths are
// kept for the process; calling container() here does that.
TEST(OXFileManagerTest, StandardDirectoriesAreTheContainersAndStayTheSame) {
    const fs::path& c = storage_test::container();
    EXPECT_EQ(ox_documentsDirectory(), (c / "Documents").string());
    EXPECT_EQ(ox_cachesDirectory(), (c / "Library" / "Caches").string());
    EXPECT_EQ(ox_applicationSupportDirectory(), (c / "Library" / "Application Support").string());
    EXPECT_EQ(ox_libraryDirectory(), (c / "Library").string());
    // Kept once found: another container chosen later does not move them.
    ox::testing::TempDir other;
    // After the lookups above, pointing at another container must leave the kept documents path
    // unchanged.
    ApplicationContainer::setContainerPath(other.path());
    EXPECT_EQ(ox_documentsDirectory(), (c / "Documents").string());
    // Restores the shared container so that later tests read from the same one.
    ApplicationContainer::setContainerPath(c);
    // The caches directory is made when missing, so it exists as a directory even in a fresh
    // container.
    EXPECT_TRUE(ox_directoryExistsAtPath(*ox_cachesDirectory()));
}

TEST(OXFileManagerTest, ExistenceTestsAndDirectoryCreation) {
    ox::testing::TempDir dir;
    std::string file = (dir.path() / "f").string(), sub = (dir.path() / "d").string();
    std::ofstream(file) << "x";
    EXPECT_TRUE(ox_fileExistsAtPath(file));
    EXPECT_FALSE(ox_directoryExistsAtPath(file));
    // A directory never counts as a file, and a missing path counts as neither.
    EXPECT_FALSE(ox_fileExistsAtPath(dir.path().string()));
    EXPECT_TRUE(ox_directoryExistsAtPath(dir.path().string()));
    EXPECT_FALSE(ox_fileExistsAtPath(sub));
    EXPECT_FALSE(ox_directoryExistsAtPath(sub));

    ErrorRef error;
    EXPECT_TRUE(ox_createNewDirectoryAtPath(sub, &error));
    EXPECT_TRUE(ox_directoryExistsAtPath(sub));
    struct Case {
        std::string path;
        std::int64_t code;
        bool hasCause;
    };
    // Something already at the path gives code 3 with no cause, whether it is a file or a
    // directory. A missing parent gives code 5 with the creation's cause, because parents are
    // never made.
    const Case cases[] = {
        {file, OXErrorCodeFileAlreadyExists, false},
        {sub, OXErrorCodeFileAlreadyExists, false},
        {(dir.path() / "missing" / "x").string(), OXErrorCodeFileWriteFailed, true},
    };
    for (const Case& c : cases) {
        // Reset before each case so that the error checked is this case's own, not one left from
        // the previous case.
        error = nullptr;
        EXPECT_FALSE(ox_createNewDirectoryAtPath(c.path, &error)) << c.path;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code) << c.path;
        EXPECT_EQ(ox_path(error), c.path);
        EXPECT_EQ(ox_underlyingError(error) != nullptr, c.hasCause) << c.path;
    }
}

TEST(OXFileManagerTest, PropertyListFilesInEveryFormat) {
    ox::testing::TempDir dir;
    // A nested array holding a string and a bool checks that both XML and binary round trips keep
    // kinds and order.
    const Dictionary dict{{"a", 1}, {"b", Array{Value("x"), Value(true)}}};
    std::string xml = (dir.path() / "d.plist").string(), bin = (dir.path() / "b.plist").string(),
                list = (dir.path() / "l.plist").string(), step = (dir.path() / "o.plist").string();
    ErrorRef error;
    ASSERT_TRUE(ox_writeDictionary(dict, xml, &error));
    ASSERT_TRUE(ox_writeDictionary(dict, bin, PropertyListFormat::Binary, &error));
    ASSERT_TRUE(ox_writeArray(Array{Value(1)}, list, &error));
    // The write without a format uses XML, so the file starts with the five bytes "<?xml".
    std::ifstream in(xml);
    std::string head(5, ' ');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "<?xml");
    EXPECT_EQ(ox_dictionaryWithContentsOfFile(xml), dict);
    EXPECT_EQ(ox_dictionaryWithContentsOfFile(bin), dict);
    EXPECT_EQ(ox_arrayWithContentsOfFile(list), (Array{Value(1)}));
    // OpenStep text can be read but not written. Its scalars come back as strings, so 1 reads as
    // "1" and YES reads as "YES".
    std::ofstream(step) << "{ a = 1; b = (x, YES); }";
    EXPECT_EQ(ox_dictionaryWithContentsOfFile(step),
              (Dictionary{{"a", "1"}, {"b", Array{Value("x"), Value("YES")}}}));

    // The wrong top-level kind names what was read, and no path.
    EXPECT_FALSE(ox_arrayWithContentsOfFile(xml, &error));
    // A list of the wrong top-level kind is a read failure (code 4). The description names the
    // kind that was found, and no path is attached.
    EXPECT_EQ(error->code(), OXErrorCodeFileReadFailed);
    EXPECT_EQ(ox_errorDescription(error), "Deserialized property list was expected to be an array, but got NSDictionary");
    EXPECT_FALSE(ox_path(error));
    EXPECT_FALSE(ox_dictionaryWithContentsOfFile(list, &error));
    EXPECT_EQ(ox_errorDescription(error), "Deserialized property list was expected to be a dictionary, but got NSArray");

    // OpenStep cannot be written: code 5 with the serialiser's reason; nothing appears.
    std::string openStep = (dir.path() / "new.plist").string();
    EXPECT_FALSE(ox_writeDictionary(dict, openStep, PropertyListFormat::OpenStep, &error));
    EXPECT_EQ(error->code(), OXErrorCodeFileWriteFailed);
    EXPECT_EQ(ox_path(error), openStep);
    EXPECT_NE(causeDescription(error).find("OpenStep"), std::string::npos) << causeDescription(error);
    // The rejected OpenStep write leaves no file at the target path.
    EXPECT_FALSE(fs::exists(openStep));

    // A value that is no property list, and a directory that does not exist.
    EXPECT_FALSE(ox_writeArray(Array{Value(URL::fileURL("/x"))}, list, &error));
    // A URL value is not a property-list value, so serialisation fails with code 5.
    EXPECT_EQ(error->code(), OXErrorCodeFileWriteFailed);
    // The file written earlier still reads as [1] after the failed write.
    EXPECT_EQ(ox_arrayWithContentsOfFile(list), (Array{Value(1)}));  // left as it was
    // The parent directory does not exist, so the write fails with code 5 and carries the write's
    // cause.
    EXPECT_FALSE(ox_writeArray(Array{}, (dir.path() / "no" / "x.plist").string(), &error));
    EXPECT_EQ(error->code(), OXErrorCodeFileWriteFailed);
    EXPECT_TRUE(ox_underlyingError(error));
}

TEST(OXFileManagerTest, UnreadableOrHostilePropertyListFilesFailWithCode4) {
    ox::testing::TempDir dir;
    // Five thousand nested array openings. Like every case below, this must fail with code 4 and
    // carry both the path and a cause.
    std::string deep = "<plist>";
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    const std::pair<const char*, std::string> cases[] = {
        {"garbage.plist", "\x01\x02 not a list"},
        {"deep.plist", deep},
        {"nul.plist", "<plist><string>a&#0;</string></plist>"},
        {"truncated.plist", "bplist00\xd1\x01"},
    };
    for (const auto& [name, content] : cases) {
        std::string path = (dir.path() / name).string();
        std::ofstream(path, std::ios::binary) << content;
        ErrorRef error;
        EXPECT_FALSE(ox_propertyListWithContentsOfFile(path, &error)) << name;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), OXErrorCodeFileReadFailed) << name;
        EXPECT_EQ(ox_path(error), path);
        EXPECT_TRUE(ox_underlyingError(error)) << name;
    }
    // A missing file, a directory, and an endless device file all fail with code 4; only the code
    // is checked here.
    for (std::string path : {(dir.path() / "missing").string(), dir.path().string(), std::string("/dev/zero")}) {
        ErrorRef error;
        EXPECT_FALSE(ox_propertyListWithContentsOfFile(path, &error)) << path;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), OXErrorCodeFileReadFailed) << path;
    }
}

// Data files report the platform's POSIX codes rather than the kit's file codes.
TEST(OXFileManagerTest, DataFilesPassThrough) {
    ox::testing::TempDir dir;
    std::string path = (dir.path() / "d.bin").string();
    ErrorRef error;
    ASSERT_TRUE(ox_writeData(Bytes{1, 2, 3}, path, OXDataWritingAtomic, &error));
    EXPECT_EQ(ox_dataWithContentsOfFile(path, 0), (Bytes{1, 2, 3}));
    // WithoutOverwriting refuses a file that is already there, with EEXIST.
    EXPECT_FALSE(ox_writeData(Bytes{9}, path, OXDataWritingWithoutOverwriting, &error));
    EXPECT_EQ(error->code(), EEXIST);
    // Options 0 overwrite the existing file in place of the old bytes.
    ASSERT_TRUE(ox_writeData(Bytes{4}, path, 0, &error));
    EXPECT_EQ(ox_dataWithContentsOfFile(path, 0), (Bytes{4}));
    EXPECT_FALSE(ox_dataWithContentsOfFile((dir.path() / "none").string(), 0, &error));
    EXPECT_EQ(error->code(), ENOENT);
}

TEST(OXFileManagerTest, AtomicWritesTakeEveryLegalNameAndLeaveNothingBeside) {
    ox::testing::TempDir dir;
    // Name lengths up to 255 bytes, the usual limit for one path component, check that atomic data
    // writes and property-list writes both succeed at long names.
    for (std::size_t length : {1, 200, 240, 250, 255}) {
        SCOPED_TRACE(length);
        std::string path = (dir.path() / std::string(length, 'n')).string();
        ErrorRef error;
        EXPECT_TRUE(ox_writeData(Bytes{1, 2}, path, OXDataWritingAtomic, &error)) << causeDescription(error);
        EXPECT_EQ(ox_dataWithContentsOfFile(path, 0), (Bytes{1, 2}));
        EXPECT_TRUE(ox_writeDictionary(Dictionary{{"k", Value(1)}}, path, &error)) << causeDescription(error);
        EXPECT_TRUE(ox_dictionaryWithContentsOfFile(path));
        fs::remove(path);
    }
    // Each written file was removed, so an empty directory shows that no temporary file was left
    // behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

class GlobTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"a.txt", "b.png", ".hidden.txt", "c/inner.txt", "c/inner.png", "c/d/deep.txt"}) {
            fs::create_directories((root / f).parent_path());
            std::ofstream(root / f) << "0123456789";
        }
        // Links are entries of their own and never lead out of the directory.
        fs::create_directory(outside.path() / "secret");
        std::ofstream(outside.path() / "secret" / "leak.txt") << "x";
        fs::create_directory_symlink(outside.path() / "secret", root / "link");
    }
    static bool isText(std::string_view n) { return n.ends_with(".txt"); }
    ox::testing::TempDir dir, outside;
    // Root is a subdirectory of dir, so dir's own permissions can be opened for the forked child.
    fs::path root = dir.path() / "root";
};

TEST_F(GlobTest, ListsMatchingNamesWithOrWithoutDescending) {
    ErrorRef error;
    // Entries are sorted by name, so ".hidden.txt" comes before "a.txt". A recursive walk adds c's
    // "inner.txt", then c/d's "deep.txt", and never "leak.txt".
    EXPECT_EQ(ox_globPath(root.string(), false, isText, &error), (std::vector<std::string>{".hidden.txt", "a.txt"}));
    EXPECT_EQ(ox_globPath(root.string(), true, isText, &error),
              (std::vector<std::string>{".hidden.txt", "a.txt", "inner.txt", "deep.txt"}));
    // Subdirectories are listed themselves; the link is listed, not entered.
    EXPECT_EQ(ox_globPath(root.string(), false, [](std::string_view) { return true; }),
              (std::vector<std::string>{".hidden.txt", "a.txt", "b.png", "c", "link"}));

    // A missing directory is an entry error: reported only when asked for.
    std::string missing = (dir.path() / "missing").string();
    // Without an error pointer a missing directory yields an empty list. With one, the result is
    // absent, with code 1 and a single cause of code 1 that carries the directory's URL.
    EXPECT_EQ(ox_globPath(missing, true, isText), std::vector<std::string>{});
    EXPECT_FALSE(ox_globPath(missing, true, isText, &error));
    EXPECT_EQ(error->code(), OXErrorCodeFileUnknownError);
    EXPECT_EQ(ox_path(error), missing);
    auto causes = ox_underlyingErrors(error);
    ASSERT_TRUE(causes && causes->size() == 1u);
    EXPECT_EQ((*causes)[0]->code(), OXErrorCodeFileUnknownError);
    EXPECT_EQ(ox_url((*causes)[0]), URL::fileURL(missing));
}

TEST_F(GlobTest, DirectorySizeCountsHardLinksOnceAndNeverFollowsLinks) {
    // A second name for a.txt's file inside c, so the size walk meets the same file twice.
    fs::create_hard_link(root / "a.txt", root / "c" / "a-again");
    ErrorRef error;
    // Six 10-byte files; the hard link adds nothing, the linked-to directory nothing.
    EXPECT_EQ(ox_sizeOfDirectoryAtPath(URL::fileURL(root.string()), &error), 60u);
    // A walk with no failing entries leaves error untouched.
    EXPECT_FALSE(error);

    ox::testing::TempDir single;
    std::ofstream(single.path() / "ten") << "0123456789";
    fs::create_hard_link(single.path() / "ten", single.path() / "link");
    // Ten bytes, not twenty: the file and its hard link share one inode.
    EXPECT_EQ(ox_sizeOfDirectoryAtPath(URL::fileURL(single.path().string())), 10u);

    // A regular file, a missing path, and a non-file URL each give 0 with code 2, and the error
    // carries the URL that was given.
    for (const URL& url : {URL::fileURL((root / "a.txt").string()), URL::fileURL((dir.path() / "none").string()),
                           *URL::parse("https://example.com/dir")}) {
        error = nullptr;
        EXPECT_EQ(ox_sizeOfDirectoryAtPath(url, &error), 0u);
        ASSERT_TRUE(error) << url.absoluteString();
        EXPECT_EQ(error->code(), OXErrorCodeFileNotFound);
        EXPECT_EQ(ox_url(error), url);
    }
}

TEST_F(GlobTest, UnreadableEntriesAreReportedAndTheRestStillCounts) {
    // Permission checks do not bind root, so an unprivileged child does the reading.
    fs::create_directory(root / "locked");
    std::ofstream(root / "locked" / "hidden.txt") << "0123456789";
    // With no permissions on locked, an unprivileged reader can neither list it nor reach
    // hidden.txt.
    fs::permissions(root / "locked", fs::perms::none);
    // The temporary directory is the owner's only; the child must reach into it.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(root, fs::perms::all);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // When running as root, the child drops to uid and gid 65534 first. Exit status 90 marks a
        // failed drop and is distinct from every failure-bit sum below.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        int failures = 0;
        ErrorRef error;
        std::uint64_t size = ox_sizeOfDirectoryAtPath(URL::fileURL(root.string()), &error);
        // The six readable files still sum to 60, because hidden.txt inside locked is never
        // reached.
        if (size != 60) failures |= 1;
        auto causes = ox_underlyingErrors(error);
        // Exactly one cause is expected, and it must name the locked directory.
        if (!error || error->code() != OXErrorCodeFileUnknownError || !causes || causes->size() != 1 ||
            ox_url((*causes)[0]) != URL::fileURL((root / "locked").string())) {
            failures |= 2;
        }
        error = nullptr;
        // When an error pointer is given, the entry failure makes the glob absent.
        if (ox_globPath(root.string(), true, isText, &error) || !error) failures |= 4;
        // Without an error pointer, the four reachable text names still come back.
        auto quiet = ox_globPath(root.string(), true, isText);
        if (!quiet || quiet->size() != 4) failures |= 8;
        // The directory itself cannot be enumerated: not found, with the cause.
        error = nullptr;
        // When the starting directory itself cannot be enumerated, the result is 0 with code 2
        // plus the causes.
        if (ox_sizeOfDirectoryAtPath(URL::fileURL((root / "locked").string()), &error) != 0 || !error ||
            error->code() != OXErrorCodeFileNotFound || !ox_underlyingErrors(error)) {
            failures |= 16;
        }
        // The exit status is the failure bitmask that the parent decodes in its message.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Permissions are restored before the assertions, so the temporary directory can still be
    // removed even if one of them fails.
    fs::permissions(root / "locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1 size, 2 size error, 4 glob error, 8 quiet glob, 16 unreadable root";
}

TEST(OXFileManagerTest, SkipBackupMarksTheItem) {
    ox::testing::TempDir dir;
    std::string path = (dir.path() / "f").string();
    std::ofstream(path) << "x";
    ErrorRef error;
    // Marking and then unmarking checks both directions against the platform's own flag.
    ASSERT_TRUE(ox_skipBackup(true, URL::fileURL(path), &error));
    EXPECT_EQ(FileManager::isExcludedFromBackup(path), true);
    ASSERT_TRUE(ox_skipBackup(false, URL::fileURL(path), &error));
    EXPECT_EQ(FileManager::isExcludedFromBackup(path), false);

    URL web = *URL::parse("https://example.com/f");
    EXPECT_FALSE(ox_skipBackup(true, web, &error));
    EXPECT_EQ(error->code(), OXErrorCodeInvalidArgument);
    EXPECT_EQ(ox_errorDescription(error), "Given URL is not a file URL");
    EXPECT_EQ(ox_url(error), web);
    URL missing = URL::fileURL((dir.path() / "none").string());
    EXPECT_FALSE(ox_skipBackup(true, missing, &error));
    EXPECT_EQ(error->code(), OXErrorCodeFileNotFound);
    EXPECT_EQ(ox_url(error), missing);
    // The file exists, but its file system cannot hold the marker, so the POSIX ENOTSUP passes
    // through.
    EXPECT_FALSE(ox_skipBackup(true, URL::fileURL("/proc/self/status"), &error));
    EXPECT_EQ(error->code(), ENOTSUP);
}

TEST(OXFileManagerTest, StorageFiguresComeFromTheContainersVolume) {
    // Makes sure the shared container is chosen, so the figures come from its volume.
    storage_test::container();
    auto d = ox_storageDictionary();
    ASSERT_TRUE(d);
    // The totals must match the capacity read directly from the container's volume.
    auto c = FileManager::volumeCapacity(storage_test::container());
    EXPECT_EQ(ox_totalStorage(), c->total);
    EXPECT_GT(ox_totalStorage(), 0u);
    EXPECT_LE(ox_freeStorage(), ox_totalStorage());
    EXPECT_TRUE(d->count("NSURLVolumeAvailableCapacityForImportantUsageKey"));

    // Before the container exists, its nearest existing directory's volume answers; nothing is made.
    ox::testing::TempDir elsewhere;
    fs::path missing = elsewhere.path() / "not" / "yet";
    // With a container path that does not exist yet, the nearest existing directory (elsewhere)
    // supplies the volume, and nothing is created on the way.
    ApplicationContainer::setContainerPath(missing);
    EXPECT_EQ(ox_totalStorage(), FileManager::volumeCapacity(elsewhere.path())->total);
    EXPECT_GT(ox_totalStorage(), 0u);
    EXPECT_FALSE(fs::exists(elsewhere.path() / "not"));
    // Restores the shared container for any later test.
    ApplicationContainer::setContainerPath(storage_test::container());
}

}  // namespace
}  // namespace ox
