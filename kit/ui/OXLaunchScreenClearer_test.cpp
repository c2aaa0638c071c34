/*
 * Tests the launch-screen clearer against one temporary application container and an in-memory
 * key-value store. Each test builds clearers for version 2.0 (unless given another) over
 * Library/SplashBoard, and fills the cache with a nested snapshot and a manifest when needed. It
 * then checks what was deleted and which version was stored. One test forks an unprivileged child
 * so that the removal fails.
 */
#include "kit/ui/OXLaunchScreenClearer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "kit/storage/LogCapture_test.h"
#include "kit/storage/OXKeyValuePersistentStorage.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/storage/UserDefaults.h"
#include "testing/Raised.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// One container for the whole test program, chosen before the standard
// directories are first looked up (they stay for the process).
const fs::path& container() {
    // Static, so the container lasts until the program ends; the `chosen` initializer runs
    // setContainerPath only once.
    static ox::testing::TempDir dir;
    static const bool chosen = [] {
        ApplicationContainer::setContainerPath(dir.path());
        // True only when the container is then reported as the current one.
        return ApplicationContainer::current().has_value();
    }();
    EXPECT_TRUE(chosen);
    return dir.path();
}

class OXLaunchScreenClearerTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage = std::make_shared<OXInMemoryKeyValueStorage>();
        cache = container() / "Library" / "SplashBoard";
        // Resolving here also fixes the library for the process, children included.
        ASSERT_EQ(fs::path(clearer().splashBoardCachePath()->path()), cache);
        // Each test starts with no cache.
        fs::remove_all(cache);
    }
    void TearDown() override { fs::remove_all(cache); }

    void fillCache() {
        fs::create_directories(cache / "sceneID" / "downscaled");
        std::ofstream(cache / "sceneID" / "downscaled" / "snapshot.ktx") << "old launch screen";
        std::ofstream(cache / "manifest") << "m";
    }
    // Each call makes a new clearer over the same storage, as a fresh launch would.
    OXLaunchScreenClearer clearer(std::optional<std::string> version = "2.0") {
        return OXLaunchScreenClearer(std::move(version), storage,
                                     OXPath::pathWithBaseDirectory(OXPathBaseDirectoryLibrary, "SplashBoard"));
    }
    std::optional<Value> stored() { return storage->objectForKey(OXLastSplashScreenCacheClearVersionKey); }

    fs::path cache;
    std::shared_ptr<OXInMemoryKeyValueStorage> storage;
};

TEST_F(OXLaunchScreenClearerTest, ClearsOncePerVersion) {
    struct Case {
        const char* name;
        std::optional<Value> storedBefore;
        bool cachePresent;
        bool cacheRemains;
    };
    // The clearer's version is 2.0, so only a stored 2.0 skips the clearing. A value that is not
    // text counts as never cleared. Without a cache, clearing still succeeds and the version is
    // stored.
    const Case cases[] = {
        {"same version: nothing touched", Value("2.0"), true, true},
        {"another version", Value("1.9"), true, false},
        {"never cleared", std::nullopt, true, false},
        {"a stored value that is no text", Value(std::int64_t{2}), true, false},
        {"no cache: only the version is stored", Value("1.9"), false, false},
        {"no cache, never cleared", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        // An empty Value removes the key, which gives the never-cleared cases.
        storage->setObject(c.storedBefore.value_or(Value()), OXLastSplashScreenCacheClearVersionKey);
        if (c.cachePresent) fillCache();
        ox::testing::LogCapture log;
        clearer().clearIfNeeded();
        EXPECT_EQ(fs::exists(cache), c.cacheRemains);
        // After a clearing the store holds 2.0; when 2.0 was already stored it stays as it was.
        EXPECT_EQ(stored(), c.storedBefore == Value("2.0") ? c.storedBefore : std::optional<Value>(Value("2.0")));
        // No case logs anything, including those without a cache.
        EXPECT_TRUE(log.lines().empty());
        // The library around the cache is left alone.
        EXPECT_TRUE(fs::is_directory(container() / "Library"));
    }
}

TEST_F(OXLaunchScreenClearerTest, LoadsOnlyATextVersion) {
    EXPECT_EQ(clearer().loadLastClearVersion(), std::nullopt);
    storage->setObject(Value(Array{Value("2.0")}), OXLastSplashScreenCacheClearVersionKey);
    EXPECT_EQ(clearer().loadLastClearVersion(), std::nullopt);
    clearer("3.1").storeLastClearVersion();
    EXPECT_EQ(clearer().loadLastClearVersion(), "3.1");
}

TEST_F(OXLaunchScreenClearerTest, SymbolicLinkIsRemovedAndWhatItNamesIsKept) {
    ox::testing::TempDir outside;
    std::ofstream(outside.path() / "keep") << "k";
    // The cache path is a symbolic link to a directory outside the container.
    fs::create_directory_symlink(outside.path(), cache);
    ErrorRef error;
    EXPECT_TRUE(clearer().clearSplashScreenCache(&error));
    // symlink_status is used because exists would follow the link to the outside directory.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
    EXPECT_TRUE(fs::exists(outside.path() / "keep"));
}

TEST_F(OXLaunchScreenClearerTest, WithoutAVersionItClearsEachTimeAndRemembersNothing) {
    storage->setObject(Value("1.0"), OXLastSplashScreenCacheClearVersionKey);
    fillCache();
    // With no version it clears even though 1.0 is stored, and it removes the key instead of
    // storing a new one.
    clearer(std::nullopt).clearIfNeeded();
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(stored(), std::nullopt);
}

// Permission checks do not bind root, so an unprivileged child runs the
// clearer against a cache holding a directory it may not change.
TEST_F(OXLaunchScreenClearerTest, FailureIsLoggedStoresNothingAndTheNextLaunchRetries) {
    fillCache();
    fs::create_directories(cache / "locked");
    std::ofstream(cache / "locked" / "pinned") << "p";
    // Owner rwx, group and others read and execute, so the child can walk every directory on the
    // way to the cache and inside it.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    for (const fs::path& p : {container(), container() / "Library", cache, cache / "sceneID"}) fs::permissions(p, open);
    // No write bit for anyone, so the unprivileged child cannot unlink `pinned`.
    fs::permissions(cache / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    storage->setObject(Value("1.0"), OXLastSplashScreenCacheClearVersionKey);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A child running as root drops to uid and gid 65534; if that fails it exits with 90,
        // which the parent sees as a nonzero status.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        // Each failed check sets its own bit in the exit code, and the parent's message names the
        // bits.
        int failures = 0;
        ox::testing::LogCapture log;
        clearer().clearIfNeeded();
        auto lines = log.lines();
        if (lines.size() != 1 || !lines[0].starts_with("Failed to clear launch screen: ")) failures |= 1;
        if (lines.size() == 1 && lines[0].find(cache.string()) == std::string::npos) failures |= 2;
        if (stored() != Value("1.0")) failures |= 4;
        ErrorRef error;
        // A second try also returns false, with EACCES as the error record's code.
        if (clearer().clearSplashScreenCache(&error) || !error || error->code() != EACCES) failures |= 8;
        if (!fs::exists(cache / "locked" / "pinned")) failures |= 16;
        // _exit skips the child's atexit handlers and static destructors, including its copy of
        // the gtest state.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Write permission comes back before any assert, so TearDown can still remove the cache if an
    // assert fails.
    fs::permissions(cache / "locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1 log line, 2 error in line, 4 version stored, 8 error record, 16 kept";

    // Once the cache can be removed, the next launch finishes the job.
    clearer().clearIfNeeded();
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(stored(), Value("2.0"));
}

TEST_F(OXLaunchScreenClearerTest, DefaultsAreTheBundleVersionTheUserDefaultsAndTheLibrary) {
    fillCache();
    OXLaunchScreenClearer defaults;
    ASSERT_TRUE(defaults.splashBoardCachePath());
    EXPECT_EQ(fs::path(defaults.splashBoardCachePath()->path()), cache);
    const std::optional<std::string> version = "1.0";  // the sample bundle's, the tests' main bundle
    EXPECT_EQ(defaults.currentVersion(), version);

    OXLaunchScreenClearer::clearIfNeededWithDefaults();
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(UserDefaults::standard().stringForKey(OXLastSplashScreenCacheClearVersionKey), version);

    // A null store fails the constructor's parameter check with NSInvalidArgumentException.
    EXPECT_EQ(testing::raised([] { OXLaunchScreenClearer("1", nullptr, OXPath::pathWithPath("/x")); }).name(),
              NSInvalidArgumentException);
}

}  // namespace
}  // namespace ox
