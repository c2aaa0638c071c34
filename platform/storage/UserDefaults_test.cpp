/*
 * Tests the persistent key-value store against real files in a temporary directory: typed reads
 * and fallbacks, refusal of values that cannot be written, setting aside a damaged file, recovery
 * from killed or failed writes, and merging of concurrent writers in threads, forked children and
 * spawned processes. Each test installs an issue handler that collects reported errors into
 * issues, and removes it at teardown. Multi-process tests run this same binary again with
 * environment variables set. The static initialiser gChildRole runs before the test framework,
 * does the child's work and exits, so a child never reaches the tests. Small helpers list a
 * directory's file names in sorted order and read a file's raw bytes.
 */
#include "platform/storage/UserDefaults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/bundle/PropertyListSerialization.h"
#include "platform/core/CrashPoint.h"
#include "testing/ChildProcess.h"
#include "testing/PropertyListBomb.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

// A child process of this test binary, told what to do by its environment:
// OX_DEFAULTS_CHILD_FILE (the store), OX_DEFAULTS_CHILD_PREFIX and
// OX_DEFAULTS_CHILD_COUNT (write that many keys), or nothing to write (only
// read a key). It exits with the number of issues the store reported, or 100
// when a write failed, before the test framework starts.
const bool gChildRole = [] {
    // Without the store variable this process is the test runner itself, and gChildRole is simply
    // false.
    const char* file = std::getenv("OX_DEFAULTS_CHILD_FILE");
    if (!file) return false;
    int issues = 0;
    // Counted issues become the exit code, so a parent can add up reports from several children.
    UserDefaults::setIssueHandler([&](const ErrorRef&) { ++issues; });
    UserDefaults defaults{fs::path(file)};
    const char* prefix = std::getenv("OX_DEFAULTS_CHILD_PREFIX");
    // The count variable is read only when a prefix is set; spawnChild always sets the two
    // together.
    int count = prefix ? std::atoi(std::getenv("OX_DEFAULTS_CHILD_COUNT")) : 0;
    for (int i = 0; i < count; ++i) {
        // Keys are the prefix plus an index, each holding its index: prefix p1- and count 3 write
        // p1-0=0, p1-1=1 and p1-2=2.
        if (!defaults.setObject(Value(i), std::string(prefix) + std::to_string(i))) _exit(100);
    }
    // A reading child forces the lazy load, which is when a damaged file is found and set aside.
    if (!prefix) (void)defaults.objectForKey("any");
    // _exit skips static destructors and atexit handlers, so the child ends exactly here with its
    // count.
    _exit(issues);
}();

// With a null prefix the child only reads, and count is not passed on.
ox::testing::ChildProcess spawnChild(const fs::path& file, const char* prefix, int count) {
    std::vector<std::string> env{"OX_DEFAULTS_CHILD_FILE=" + file.string()};
    if (prefix) {
        env.push_back(std::string("OX_DEFAULTS_CHILD_PREFIX=") + prefix);
        env.push_back("OX_DEFAULTS_CHILD_COUNT=" + std::to_string(count));
    }
    return ox::testing::ChildProcess::spawnSelf(env);
}

// A child that died by a signal fails the expectation, and its exit code is then meaningless.
int exitCode(ox::testing::ChildProcess& child) {
    int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WEXITSTATUS(status);
}

// Sorted, so comparisons with expected name lists do not depend on directory order.
std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::setIssueHandler([this](const ErrorRef& e) { issues.push_back(e); });
    }
    void TearDown() override { UserDefaults::setIssueHandler(nullptr); }

    ox::testing::TempDir dir;
    // The store sits one directory down, so tests can see that directory made on demand, or
    // replace it with a file.
    fs::path file = dir.path() / "Preferences" / "com.example.app.plist";
    // Every error the store reported through the issue handler during the test, in the order
    // reported.
    std::vector<ErrorRef> issues;
};

TEST_F(UserDefaultsTest, KeepsValuesInABinaryFileWrittenAtomicallyWithOwnerOnlyAccess) {
    const Value list(Array{Value(1), Value("two"), Value(Bytes{3})});
    {
        UserDefaults d(file);
        EXPECT_FALSE(fs::exists(file));  // nothing is touched before first use
        EXPECT_TRUE(d.setObject(Value(true), "flag"));
        EXPECT_TRUE(d.setObject(Value("text"), "name"));
        EXPECT_TRUE(d.setObject(Value(-7), "count"));
        EXPECT_TRUE(d.setObject(list, "list"));
        EXPECT_TRUE(d.setObject(Value("gone"), "removed"));
        EXPECT_TRUE(d.setObject(Value(), "removed"));  // the null marker removes
        EXPECT_TRUE(d.boolForKey("flag"));
    }
    // A second instance reads from disk, so each check below proves persistence rather than the
    // first instance's cache.
    UserDefaults fresh(file);
    EXPECT_TRUE(fresh.boolForKey("flag"));
    EXPECT_EQ(fresh.stringForKey("name"), "text");
    EXPECT_EQ(fresh.integerForKey("count"), -7);
    EXPECT_EQ(fresh.objectForKey("list"), list);
    EXPECT_FALSE(fresh.objectForKey("removed"));
    // Four keys remain: flag, name, count and list; removed is gone.
    EXPECT_EQ(fresh.dictionaryRepresentation().size(), 4u);

    // The file's leading bytes identify the binary format even though no XML was asked for.
    EXPECT_EQ(contents(file).substr(0, 6), "bplist");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0600 is read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary files stay behind.
    EXPECT_EQ(filesIn(file.parent_path()),
              (std::vector<fs::path>{"com.example.app.plist", "com.example.app.plist.lock"}));
}

TEST_F(UserDefaultsTest, ReadsLazilyAndTypedReadsFallBack) {
    UserDefaults d(file);
    // Written by someone else after the store was made but before its first read.
    fs::create_directories(file.parent_path());
    // The file is written as XML while the store itself writes binary, so loading must accept
    // either format.
    auto bytes = PropertyListSerialization::dataWithPropertyList(
        Value(Dictionary{{"n", 2.75}, {"s", "x"}, {"yes", "YES"}}), PropertyListFormat::XML);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());

    d.registerDefaults(Dictionary{{"fallback", 5}, {"s", "registered"}});
    EXPECT_EQ(d.doubleForKey("n"), 2.75);
    // Integer reads truncate the stored double: 2.75 gives 2, and as a bool any nonzero number is
    // true.
    EXPECT_EQ(d.integerForKey("n"), 2);
    EXPECT_TRUE(d.boolForKey("n"));
    // The string YES also reads as true.
    EXPECT_TRUE(d.boolForKey("yes"));
    EXPECT_EQ(d.stringForKey("s"), "x");          // stored beats registered
    EXPECT_EQ(d.integerForKey("fallback"), 5);    // registered when not stored
    EXPECT_FALSE(d.stringForKey("n"));            // wrong kind: absent
    EXPECT_FALSE(d.dataForKey("s"));
    EXPECT_EQ(d.integerForKey("missing"), 0);

    // Registered defaults never reach the file.
    EXPECT_TRUE(d.setObject(Value(1), "k"));
    // setObject wrote the file, so a fresh store sees k but not the registered fallback.
    UserDefaults fresh(file);
    EXPECT_FALSE(fresh.objectForKey("fallback"));
}

TEST_F(UserDefaultsTest, RefusesValuesThatAreNoPropertyListAndChangesNothing) {
    UserDefaults d(file);
    ASSERT_TRUE(d.setObject(Value(1), "k"));
    struct Case {
        const char* what;
        std::string key;
        Value value;
    };
    // Each case must fail with NSPropertyListWriteInvalidError and leave k at 1, both in memory
    // and on disk.
    const Case cases[] = {
        {"url", "k", Value(URL::fileURL("/tmp"))},
        {"uuid inside a list", "k", Value(Array{Value(UUID::zero())})},
        {"error", "k", Value(Error::make("d", 1))},
        {"key with NUL", std::string("k\0x", 3), Value(1)},
        // Written, it would make the next load find a damaged file.
        {"text that is not UTF-8", "k", Value("caf\xe9")},
    };
    for (const Case& c : cases) {
        ErrorRef error;
        EXPECT_FALSE(d.setObject(c.value, c.key, &error)) << c.what;
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->code(), NSPropertyListWriteInvalidError);
    }
    // A refused set leaves the earlier value in place rather than removing it.
    EXPECT_EQ(d.objectForKey("k"), Value(1));
    UserDefaults fresh(file);
    EXPECT_EQ(fresh.dictionaryRepresentation(), (Dictionary{{"k", 1}}));
}

TEST_F(UserDefaultsTest, ADamagedFileIsSetAsideAndReportedOnce) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Four kinds of damage: unparseable bytes, a binary header followed by cut-off content, a
    // valid list whose root is not a dictionary, and a small payload that would expand enormously.
    const Case cases[] = {
        {"garbage", "this is not a property list \x01\x02"},
        {"truncated binary", "bplist00\xd1\x01\x02"},
        {"an array at the top", "<plist version=\"1.0\"><array><string>a</string></array></plist>"},
        // Once expanded to gigabytes before it was found wanting.
        {"a few hundred bytes standing for 2.8e14 objects",
         [] {
             const auto bomb = ox::testing::propertyListBomb();
             return std::string(bomb.begin(), bomb.end());
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so the count of three files holds per case.
        ox::testing::TempDir caseDir;
        fs::path f = caseDir.path() / "app.plist";
        std::ofstream(f, std::ios::binary) << c.bytes;
        // Issues from earlier cases are dropped, so exactly one report per case can be checked.
        issues.clear();
        UserDefaults d(f);
        EXPECT_FALSE(d.objectForKey("a"));
        EXPECT_TRUE(d.dictionaryRepresentation().empty());
        // Writing and synchronising after the damage must succeed without a second report.
        EXPECT_TRUE(d.setObject(Value(1), "a"));
        EXPECT_TRUE(d.synchronize());
        ASSERT_EQ(issues.size(), 1u);
        const Value* path = issues[0]->infoValue(NSFilePathErrorKey);
        ASSERT_TRUE(path && path->string());
        EXPECT_EQ(*path->string(), f.string());

        std::vector<fs::path> names = filesIn(caseDir.path());
        ASSERT_EQ(names.size(), 3u);  // app.plist, its lock, the damaged file
        // Sorted names are app.plist, app.plist.corrupt-…, app.plist.lock, since c sorts before l,
        // so the set-aside file is at index 1.
        fs::path aside = caseDir.path() / names[1];
        EXPECT_EQ(names[1].string().rfind("app.plist.corrupt-", 0), 0u) << names[1];
        EXPECT_EQ(contents(aside), c.bytes);  // kept as it was for the user
        EXPECT_NE(issues[0]->localizedDescription().find(aside.string()), std::string::npos);
        // The new value written after recovery is what another instance finds on disk.
        EXPECT_EQ(UserDefaults(f).objectForKey("a"), Value(1));
    }
}

// A writer killed between writing its temporary file and renaming it keeps
// the store as it was, and once left a copy of the whole store beside it for good.
TEST_F(UserDefaultsTest, AWriterKilledBeforeItsRenameLosesNothingAndItsTemporaryFileIsCleared) {
    ASSERT_TRUE(UserDefaults(file).setObject(Value("kept"), "a"));
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The parent expects this child to end by SIGKILL at this named point, after its temporary
        // file exists and before the rename.
        CrashPoint::armForTesting("atomic-write.renaming");
        UserDefaults(file).setObject(Value("lost"), "b");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // Any other ending would mean the crash point was not reached, and the rest of the test would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string dead = std::to_string(writer);
    const auto left = filesIn(file.parent_path());
    // Temporary names carry the writer's pid between .tmp- and the next dash, which lets a later
    // opener tell a dead writer's leftovers.
    ASSERT_TRUE(std::any_of(left.begin(), left.end(), [&](const fs::path& name) {
        return name.string().find(".tmp-" + dead + "-") != std::string::npos;
    })) << "the killed writer's temporary file";
    // The shorter names atomic writes may use, and a file of a live process.
    std::ofstream(file.parent_path() / (".tmp-" + dead + "-a1")) << "x";
    std::ofstream(file.parent_path() / (".com.example.app.tmp-" + dead + "-b2")) << "x";
    // Named for pid 1, which is alive, so it must stay.
    const fs::path live = file.parent_path() / ".tmp-1-c3";
    std::ofstream(live) << "x";
    // Carries the dead pid but belongs to another store's name, so it must stay.
    const fs::path unrelated = file.parent_path() / ("other.plist.tmp-" + dead + "-0");
    std::ofstream(unrelated) << "x";

    UserDefaults reader(file);
    EXPECT_EQ(reader.objectForKey("a"), Value("kept"));
    EXPECT_FALSE(reader.objectForKey("b"));
    // The killed writer's file and both fake leftovers are gone; the live, unrelated and store
    // files remain.
    EXPECT_EQ(filesIn(file.parent_path()),
              (std::vector<fs::path>{".tmp-1-c3", "com.example.app.plist", "com.example.app.plist.lock",
                                     unrelated.filename()}));
    EXPECT_TRUE(issues.empty());
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheChangeAndWritesItLater) {
    UserDefaults d(file);
    ASSERT_TRUE(d.setObject(Value(1), "first"));
    // The preferences directory turns into a file: nothing can be written there.
    fs::path moved = dir.path() / "moved";
    // Moving the directory away and putting a plain file at its path makes every write there fail
    // with a POSIX error.
    fs::rename(file.parent_path(), moved);
    std::ofstream(file.parent_path()) << "blocker";

    ErrorRef error;
    EXPECT_FALSE(d.setObject(Value(2), "second", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(d.objectForKey("second"), Value(2));  // still there for this process

    fs::remove(file.parent_path());
    fs::rename(moved, file.parent_path());
    // The pending change is written once the directory is back, together with the earlier key.
    EXPECT_TRUE(d.synchronize(&error));
    UserDefaults fresh(file);
    EXPECT_EQ(fresh.dictionaryRepresentation(), (Dictionary{{"first", 1}, {"second", 2}}));
}

TEST_F(UserDefaultsTest, SeesAnotherWritersChangesAfterSynchronizeAndMergesOnWrite) {
    // Two instances on one file, each with its own cache of the contents.
    UserDefaults a(file), b(file);
    ASSERT_TRUE(a.setObject(Value("a1"), "fromA"));
    EXPECT_FALSE(b.objectForKey("x"));  // b loads now
    ASSERT_TRUE(a.setObject(Value("a2"), "fromA"));
    EXPECT_EQ(b.objectForKey("fromA"), Value("a1"));  // cached until b writes or synchronises
    ASSERT_TRUE(b.setObject(Value("b"), "fromB"));    // merges a's latest change, does not undo it
    EXPECT_EQ(b.objectForKey("fromA"), Value("a2"));
    // synchronize reloads from disk, picking up b's key.
    ASSERT_TRUE(a.synchronize());
    EXPECT_EQ(a.objectForKey("fromB"), Value("b"));
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), (Dictionary{{"fromA", "a2"}, {"fromB", "b"}}));
}

TEST_F(UserDefaultsTest, ThreadsWritingAndReadingLoseNothing) {
    UserDefaults d(file);
    // 4 threads of 50 distinct keys each give 200 keys expected on disk.
    constexpr int kThreads = 4, kKeys = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(d.setObject(Value(i), key));
                // Each thread reads back its own key at once, while the others keep writing.
                EXPECT_EQ(d.objectForKey(key), Value(i));
                (void)d.dictionaryRepresentation();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation().size(), std::size_t{kThreads * kKeys});
}

TEST_F(UserDefaultsTest, TwoProcessesWritingAtOnceLoseNoKey) {
    constexpr int kKeys = 300;
    // Both children start before the parent writes, so all three write at the same time: 300 keys
    // each, 900 in all.
    auto first = spawnChild(file, "p1-", kKeys);
    auto second = spawnChild(file, "p2-", kKeys);
    UserDefaults here(file);
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(here.setObject(Value(i), "p0-" + std::to_string(i)));
    EXPECT_EQ(exitCode(first), 0);
    EXPECT_EQ(exitCode(second), 0);

    Dictionary all = UserDefaults(file).dictionaryRepresentation();
    EXPECT_EQ(all.size(), std::size_t{3 * kKeys});
    for (const char* prefix : {"p0-", "p1-", "p2-"}) {
        for (int i = 0; i < kKeys; ++i) {
            auto it = all.find(prefix + std::to_string(i));
            ASSERT_NE(it, all.end()) << prefix << i;
            EXPECT_EQ(it->second, Value(i));
        }
    }
}

TEST_F(UserDefaultsTest, AnotherProcessWritingBetweenTwoSetsLosesNothing) {
    UserDefaults here(file);
    ASSERT_TRUE(here.setObject(Value(1), "mine-0"));
    for (int n = 1; n <= 3; ++n) {
        // Each round one child writes other<n>-0 = 0 and exits before this store writes again.
        auto other = spawnChild(file, ("other" + std::to_string(n) + "-").c_str(), 1);
        ASSERT_EQ(exitCode(other), 0);
        // This write comes after another process's, which it has not read yet.
        ASSERT_TRUE(here.setObject(Value(n + 1), "mine-" + std::to_string(n)));
        // The write merged the child's key into this instance's view without a separate reload.
        EXPECT_EQ(here.objectForKey("other" + std::to_string(n) + "-0"), Value(0));
    }
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(),
              (Dictionary{{"mine-0", 1}, {"mine-1", 2}, {"mine-2", 3}, {"mine-3", 4},
                          {"other1-0", 0}, {"other2-0", 0}, {"other3-0", 0}}));
}

// The store keeps its lock file open between writes; neither a copy of it that
// a forked child inherits nor a lock file removed meanwhile may let two
// writers in at once.
TEST_F(UserDefaultsTest, AForkedChildAndTheParentWritingAtOnceLoseNoKey) {
    constexpr int kKeys = 200;
    UserDefaults d(file);
    // This first write opens the lock file, which the forked child then inherits.
    ASSERT_TRUE(d.setObject(Value(true), "opened"));
    // The pipe lets the parent start writing only once the child is running, so their writes
    // overlap.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        char go = 1;
        if (::write(ready[1], &go, 1) != 1) _exit(2);
        for (int i = 0; i < kKeys; ++i) {
            if (!d.setObject(Value(i), "child-" + std::to_string(i))) _exit(1);
        }
        _exit(0);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(d.setObject(Value(i), "parent-" + std::to_string(i)));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // 200 child keys, 200 parent keys and opened make 401.
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation().size(), std::size_t{2 * kKeys + 1});
}

TEST_F(UserDefaultsTest, ALockFileRemovedBetweenWritesIsMadeAgain) {
    fs::path lock = file;
    lock += ".lock";
    UserDefaults d(file);
    ASSERT_TRUE(d.setObject(Value(1), "a"));
    // The lock file is deleted while this store still keeps its old one open.
    ASSERT_TRUE(fs::remove(lock));
    ASSERT_TRUE(d.setObject(Value(2), "b"));
    // Another process opening the path now meets the lock this store takes.
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(UserDefaults(file).dictionaryRepresentation(), (Dictionary{{"a", 1}, {"b", 2}}));
}

TEST_F(UserDefaultsTest, TwoProcessesMeetingADamagedFileSetItAsideOnce) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "damaged";
    auto first = spawnChild(file, nullptr, 0);
    auto second = spawnChild(file, nullptr, 0);
    // Each child exits with its issue count; between them exactly one may report the damage.
    int reports = exitCode(first) + exitCode(second);
    EXPECT_EQ(reports, 1);
    int aside = 0;
    // Exactly one set-aside copy must exist, holding the damaged bytes unchanged.
    for (const auto& name : filesIn(file.parent_path())) {
        if (name.string().find(".corrupt-") != std::string::npos) {
            ++aside;
            EXPECT_EQ(contents(file.parent_path() / name), "damaged");
        }
    }
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace ox
