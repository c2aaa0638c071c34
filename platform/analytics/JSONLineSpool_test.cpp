/*
 * Exercises JSONLineSpool end to end on real files in a per-test temporary directory. The tests
 * cover how each kind of value comes back, how damaged lines and non-regular files are handled,
 * and that appends from threads and forked processes never interleave or go missing. They also
 * check that a failed or torn write leaves no fragment, that size-limited rotation keeps the
 * newest whole lines, and that a rotation killed at a crash point loses no kept record. Fixture
 * helpers read the spool back through a fresh object and check per-writer sequences.
 */
#include "platform/analytics/JSONLineSpool.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/CrashPoint.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

using namespace std::string_literals;

// Each test gets its own TempDir, so the spool at path() starts absent.
class SpoolTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "records.jsonl"; }

    std::vector<Value> readBack() {
        ErrorRef error;
        // A fresh spool object reads the file, so the check does not depend on the appending
        // object's state; on failure the test fails with the error's description and an empty list
        // is returned.
        auto records = JSONLineSpool(path()).readAll(&error);
        EXPECT_TRUE(records.has_value()) << (error ? error->description() : "");
        return records.value_or(std::vector<Value>{});
    }

    // Every record must be {"writer": w, "seq": s}; each writer's sequence must
    // be complete and in order.
    static void expectCompleteSequences(const std::vector<Value>& records, int writers, int perWriter) {
        // Maps each writer to the seq it must show next; operator[] starts a new writer at 0, so
        // each writer's first record must be seq 0, and a duplicate or skipped seq fails the
        // comparison.
        std::map<std::int64_t, std::int64_t> next;
        for (const Value& r : records) {
            auto writer = r.find("writer") ? r.find("writer")->intValue() : std::nullopt;
            auto seq = r.find("seq") ? r.find("seq")->intValue() : std::nullopt;
            // An ASSERT inside a void helper returns only from this helper, not from the test.
            ASSERT_TRUE(writer && seq) << r.description();
            EXPECT_EQ(*seq, next[*writer]++) << "writer " << *writer;
        }
        // The total catches lost records that the order check alone would miss when they come from
        // the end of a sequence.
        EXPECT_EQ(records.size(), static_cast<std::size_t>(writers * perWriter));
        // Every writer must have appeared at least once.
        EXPECT_EQ(next.size(), static_cast<std::size_t>(writers));
    }

    // Threads append {"writer", "seq", "padding"} records, alternating between two
    // spool objects on one file: threads of one object share its mutex, the two
    // objects meet only through the file lock.
    static void appendFromThreads(JSONLineSpool& first, JSONLineSpool& second, int threads, int perThread,
                                  const std::string& padding) {
        // The latch holds every thread until all have started, so their appends overlap as much as
        // possible.
        std::latch start(threads);
        // jthreads join when `running` is destroyed at the end of the function, which happens
        // before `start` is destroyed, so the function returns only after every append.
        std::vector<std::jthread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                // Odd threads use `first` and even threads use `second`.
                JSONLineSpool& spool = t % 2 ? first : second;
                start.arrive_and_wait();
                for (int i = 0; i < perThread; ++i)
                    EXPECT_TRUE(spool.append(Dictionary{{"writer", t}, {"seq", i}, {"padding", padding}}));
            });
        }
    }

    testing::TempDir dir;
};

TEST_F(SpoolTest, RecordsRoundTripAsJSON) {
    // The underlying error nests inside the outer one's user info, so the expected read form below
    // has an error dictionary inside another.
    ErrorRef cause = Error::make("NSURLErrorDomain", -1001, Dictionary{{"NSLocalizedDescription", "timed out"}});
    ErrorRef error = Error::make("com.orrimax", 19, Dictionary{{"NSUnderlyingError", cause}});
    auto uuid = UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
    struct Case {
        Value written, read;
    };
    // Pairs of what is written and what readAll gives back: the largest unsigned 64-bit value
    // survives, Bytes, URL and UUID come back as strings, a Date as its seconds, and an error as a
    // domain/code/user_info dictionary with the nested error converted the same way.
    const Case cases[] = {
        {Null{}, Null{}},
        {true, true},
        {-42, -42},
        {18446744073709551615ULL, 18446744073709551615ULL},
        {2.5, 2.5},
        {"grüße \"quoted\"\nnext", "grüße \"quoted\"\nnext"},
        {Array{1, "two", Array{}}, Array{1, "two", Array{}}},
        {Dictionary{{"a", Dictionary{{"b", false}}}}, Dictionary{{"a", Dictionary{{"b", false}}}}},
        {Bytes{'M', 'a', 'n', 'y'}, "TWFueQ=="},
        {URL("https://example.com/a?b=c"), "https://example.com/a?b=c"},
        {uuid, "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {Date{1700000000.5}, 1700000000.5},
        {error, Dictionary{{"domain", "com.orrimax"},
                           {"code", 19},
                           {"user_info", Dictionary{{"NSUnderlyingError",
                                                     Dictionary{{"domain", "NSURLErrorDomain"},
                                                                {"code", -1001},
                                                                {"user_info", Dictionary{{"NSLocalizedDescription",
                                                                                          "timed out"}}}}}}}}},
    };
    JSONLineSpool spool(path());
    // Each value is wrapped under "v", so every line holds one object and records keep the order
    // of `cases`.
    for (const auto& c : cases) ASSERT_TRUE(spool.append(Dictionary{{"v", c.written}}));
    auto records = readBack();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Names the failing case in the test output.
        SCOPED_TRACE(cases[i].written.description());
        EXPECT_EQ(records[i], Value(Dictionary{{"v", cases[i].read}}));
    }
}

TEST_F(SpoolTest, InvalidUTF8IsReplacedInsteadOfFailing) {
    JSONLineSpool spool(path());
    // The `s` suffix makes a std::string holding exactly these bytes; \xff and \xfe are not valid
    // UTF-8 and each must come back as U+FFFD.
    ASSERT_TRUE(spool.append(Dictionary{{"message", "bad \xff\xfe byte"s}}));
    auto records = readBack();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0].find("message"), Value("bad \uFFFD\uFFFD byte"));
}

TEST_F(SpoolTest, MissingFileReadsAsEmptyAndDamagedLinesAreSkippedAndReported) {
    // Before any write the file does not exist, which reads as an empty list, not a failure.
    EXPECT_TRUE(readBack().empty());

    // One damaged line once made the whole spool read as nothing.
    std::ofstream(path()) << "{\"seq\":1}\n{\"cut\":\n{\"seq\":2}\n{\"torn";
    ErrorRef error;
    std::vector<ErrorRef> damaged;
    auto records = JSONLineSpool(path()).readAll(&error, &damaged);
    ASSERT_TRUE(records.has_value());
    // Damaged lines go only to `damaged`; they do not set `error`.
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(*records, (std::vector<Value>{Dictionary{{"seq", 1}}, Dictionary{{"seq", 2}}}));
    ASSERT_EQ(damaged.size(), 2u);
    EXPECT_EQ(damaged[0]->code(), 3840);
    EXPECT_EQ(damaged[0]->localizedDescription(), "Line 2 of the spool is not valid JSON.");
    EXPECT_EQ(damaged[1]->localizedDescription(), "Line 4 of the spool is not valid JSON.");

    error = nullptr;
    // The spool does not create its directory, so an append into a missing one fails with ENOENT.
    EXPECT_FALSE(JSONLineSpool(dir.path() / "no-such-dir" / "x.jsonl").append(Dictionary{}, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOENT);
}

// A FIFO at the path once blocked both calls for ever, a link to /dev/zero read until memory ran out.
TEST_F(SpoolTest, OnlyARegularFileOfBoundedSizeIsASpool) {
    // `reason` is a substring expected in the error's description; `appendFails` is false only for
    // the oversized file, which append can still extend.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
        bool appendFails;
    } cases[] = {
        {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO", true},
        {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "symbolic links", true},
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "directory", true},
        {"larger than 64 MiB",
         [](const std::filesystem::path& p) {
             std::ofstream(p) << "{}\n";
             // Zero bytes pad the file to exactly 64 MiB; the newline after them makes it one byte
             // over the read limit.
             std::filesystem::resize_file(p, 64 << 20);
             std::ofstream(p, std::ios::app) << "\n";  // whole lines: nothing for an append to cut
         },
         "limit of 67108864 bytes", false},
    };
    for (const Case& c : cases) {
        // Removed first as well, in case an earlier case stopped before its own cleanup.
        std::filesystem::remove(path());
        c.make(path());
        ErrorRef error;
        // Append must succeed exactly when the case says it does not fail.
        EXPECT_EQ(JSONLineSpool(path()).append(Dictionary{{"a", 1}}, &error), !c.appendFails) << c.name;
        if (c.appendFails) {
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
        }
        error = nullptr;
        // Reading refuses every case, including the oversized file an append just extended.
        EXPECT_FALSE(JSONLineSpool(path()).readAll(&error).has_value()) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
        EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
        std::filesystem::remove(path());
    }
}

TEST_F(SpoolTest, LinesNestNoDeeperThanTheLimit) {
    // Builds a line of `depth` nested empty arrays.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']') + "\n"; };
    // 512 levels is still read as a record.
    std::ofstream(path()) << nested(512);
    std::vector<Value> records = readBack();
    ASSERT_EQ(records.size(), 1u);

    std::ofstream(path(), std::ios::app) << nested(40000);
    std::vector<ErrorRef> damaged;
    // The first record still comes back, and the deep line is reported only through `damaged`.
    EXPECT_EQ(JSONLineSpool(path()).readAll(nullptr, &damaged).value_or(std::vector<Value>{}).size(), 1u);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0]->localizedDescription(), "Line 2 of the spool nests deeper than 512 levels.");
}

TEST_F(SpoolTest, ALinkInTheSpoolsPlaceIsRefusedNotFollowed) {
    const std::filesystem::path target = dir.path() / "elsewhere.txt";
    std::ofstream(target) << "kept\n";
    // The spool's path is a link to an existing regular file.
    std::filesystem::create_symlink(target, path());
    ErrorRef error;
    EXPECT_FALSE(JSONLineSpool(path()).append(Dictionary{{"name", "x"}}, &error));
    ASSERT_NE(error, nullptr);
    // O_NOFOLLOW makes the open fail with ELOOP instead of writing through the link.
    EXPECT_EQ(error->code(), ELOOP);
    std::ifstream in(target);
    // The link's target must keep its exact contents.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

TEST_F(SpoolTest, ConcurrentThreadsWriteWholeLinesAndLoseNothing) {
    constexpr int kThreads = 8, kPerThread = 250;
    // Two objects on one file, so threads meet both through one object's mutex and, across
    // objects, only through the file lock.
    JSONLineSpool first(path()), second(path());
    // 1000-byte padding gives long lines, so any interleaved write would break a line and show up
    // as a missing or out-of-order record.
    appendFromThreads(first, second, kThreads, kPerThread, std::string(1000, 'x'));
    expectCompleteSequences(readBack(), kThreads, kPerThread);
}

TEST_F(SpoolTest, ConcurrentProcessesWriteWholeLinesAndLoseNothing) {
    constexpr int kProcesses = 4, kPerProcess = 250;
    const std::string padding(1000, 'y');
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child appends its own writer's sequence through its own spool object, so processes
        // meet only through the file lock.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            JSONLineSpool spool(path());
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i)
                ok = spool.append(Dictionary{{"writer", p}, {"seq", i}, {"padding", padding}}) && ok;
            ::_exit(ok ? 0 : 1);
        }
        // Only the parent reaches this point; each child ends in _exit above.
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child exits 0 only if every one of its appends succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expectCompleteSequences(readBack(), kProcesses, kPerProcess);
}

TEST_F(SpoolTest, AFailedWriteLeavesNoPartialLine) {
    // One whole line before the failing append, so its size is the length to restore.
    JSONLineSpool(path()).append(Dictionary{{"writer", 0}, {"seq", 0}});
    const auto sizeBefore = std::filesystem::file_size(path());

    // A file-size limit just above the current size makes the next, longer line
    // fail part-way, as a full disk would.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Ten bytes of headroom: the line with 500 bytes of padding is only partly written before
        // the write fails, so append must cut those bytes off again.
        rlimit limit{static_cast<rlim_t>(sizeBefore + 10), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        ErrorRef error;
        bool appended = JSONLineSpool(path()).append(Dictionary{{"writer", 0}, {"seq", 1}, {"padding", std::string(500, 'z')}}, &error);
        ::_exit(!appended && error && error->code() == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The file is back to its old size, and the next append completes, so seq 0 and 1 read back in
    // order.
    EXPECT_EQ(std::filesystem::file_size(path()), sizeBefore);
    ASSERT_TRUE(JSONLineSpool(path()).append(Dictionary{{"writer", 0}, {"seq", 1}}));
    expectCompleteSequences(readBack(), 1, 2);
}

// Records of one fixed line length, so limits can be given in lines.
Dictionary paddedRecord(int seq) { return Dictionary{{"seq", 1000 + seq}, {"padding", std::string(40, 'p')}}; }

TEST_F(SpoolTest, ASizeLimitDropsTheOldestWholeLinesFirst) {
    JSONLineSpool(dir.path() / "one.jsonl").append(paddedRecord(0));
    // `line` is the byte length of one record, newline included.
    const std::uint64_t line = std::filesystem::file_size(dir.path() / "one.jsonl");
    struct Case {
        const char* name;
        std::uint64_t limit;
        int beforeWithoutLimit, withLimit;
        std::vector<int> kept;
    };
    // For example, limit 4·line with five appends: the fifth finds 4·line + line over the limit,
    // so the target is 3·line, 2·line is kept (records 2 and 3), and record 4 follows. With limit
    // line/2 every append keeps nothing, so only the last record, 2, remains.
    const std::vector<Case> cases = {
        {"under the limit nothing goes", 5 * line, 0, 3, {0, 1, 2}},
        {"exactly at the limit nothing goes", 3 * line, 0, 3, {0, 1, 2}},
        // Past the limit the spool is cut back to three quarters of it, newest lines kept.
        {"past the limit the oldest go", 4 * line, 0, 5, {2, 3, 4}},
        {"a line that would only partly fit goes whole", 4 * line + line / 2, 0, 6, {2, 3, 4, 5}},
        {"a file already past the limit is cut at the next append", 4 * line, 10, 1, {8, 9, 10}},
        {"a record larger than the limit is kept alone", line / 2, 0, 3, {2}},
        {"no limit keeps everything", 0, 0, 6, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path());
        int seq = 0;
        JSONLineSpool unlimited(path());
        for (int i = 0; i < c.beforeWithoutLimit; ++i) ASSERT_TRUE(unlimited.append(paddedRecord(seq++)));
        JSONLineSpool limited(path(), c.limit);
        // The limited object takes over a file that the unlimited one may already have filled past
        // the limit.
        for (int i = 0; i < c.withLimit; ++i) ASSERT_TRUE(limited.append(paddedRecord(seq++)));
        std::vector<int> kept;
        // Subtracting 1000 turns seq back into the index passed to paddedRecord.
        for (const Value& r : readBack()) kept.push_back(static_cast<int>(r.find("seq")->intValue().value_or(0) - 1000));
        EXPECT_EQ(kept, c.kept);
        // The size shows that no partial line is left beside the kept records.
        EXPECT_EQ(std::filesystem::file_size(path()), c.kept.size() * line);
    }
}

// What an append killed inside its write leaves: a line without its newline.
TEST_F(SpoolTest, AnAppendAfterATornLineStartsOnALineBoundary) {
    JSONLineSpool spool(path());
    ASSERT_TRUE(spool.append(paddedRecord(0)));
    // Simulates an append killed mid-write: a fragment with no newline.
    std::ofstream(path(), std::ios::app) << "{\"seq\":1001,\"padd";
    // This append must cut the fragment before writing, so both records read back and nothing is
    // reported damaged.
    ASSERT_TRUE(spool.append(paddedRecord(2)));
    std::vector<ErrorRef> damaged;
    auto records = spool.readAll(nullptr, &damaged);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(*records, (std::vector<Value>{paddedRecord(0), paddedRecord(2)}));
    EXPECT_TRUE(damaged.empty());

    // A fragment longer than one read back from the end, with no whole line before it.
    std::filesystem::remove(path());
    // Over 10000 bytes with no newline anywhere, longer than one 4096-byte chunk of the backward
    // scan, so the scan reaches the start and the whole file is cut.
    std::ofstream(path()) << "{\"x\":\"" << std::string(10000, 'x');
    ASSERT_TRUE(spool.append(paddedRecord(3)));
    // `damaged` is still empty from the check above, so anything new here would be reported.
    EXPECT_EQ(spool.readAll(nullptr, &damaged), (std::vector<Value>{paddedRecord(3)}));
    EXPECT_TRUE(damaged.empty());
}

// A rotation killed between its steps once emptied the spool (67 acknowledged
// records became none). Killed at each step, every acknowledged record is
// still there, or only the oldest ones the rotation meant to drop are gone.
TEST_F(SpoolTest, ARotationKilledAtAnyStepLosesNoKeptRecord) {
    JSONLineSpool(dir.path() / "one.jsonl").append(paddedRecord(0));
    const std::uint64_t line = std::filesystem::file_size(dir.path() / "one.jsonl");
    // The limit is exactly eight lines.
    const std::uint64_t limit = 8 * line;
    for (const char* step : {"spool.rotate.written", "spool.rotate.renamed"}) {
        SCOPED_TRACE(step);
        std::filesystem::remove(path());
        JSONLineSpool spool(path(), limit);
        // Eight lines reach the limit without passing it, so no rotation has happened yet.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(spool.append(paddedRecord(i)));
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child is expected to die by SIGKILL at the armed step, as the assertion below
            // checks.
            CrashPoint::armForTesting(step);
            // The ninth record passes the limit, so this append starts a rotation.
            JSONLineSpool(path(), limit).append(paddedRecord(8));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        std::vector<int> kept;
        for (const Value& r : readBack()) kept.push_back(static_cast<int>(r.find("seq")->intValue().value_or(0) - 1000));
        // Three quarters of the limit less the new line: the five newest stay.
        const std::vector<int> whole{0, 1, 2, 3, 4, 5, 6, 7}, rotated{3, 4, 5, 6, 7};
        EXPECT_EQ(kept, std::string_view(step) == "spool.rotate.written" ? whole : rotated);

        // The next append works on the surviving file and clears what the dead writer left.
        ASSERT_TRUE(spool.append(paddedRecord(9)));
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
        // One entry is this spool; the other is the one.jsonl file used to measure a line.
        EXPECT_EQ(files, 2u);  // the spool and one.jsonl
        EXPECT_EQ(readBack().back(), Value(paddedRecord(9)));
    }
}

TEST_F(SpoolTest, LimitedSpoolsSharedByThreadsKeepWholeLinesInOrder) {
    constexpr int kThreads = 6, kPerThread = 200;
    // A 16 KiB limit with lines of about 300 bytes forces many rotations while the threads
    // contend.
    constexpr std::uint64_t kLimit = 16 * 1024;
    JSONLineSpool first(path(), kLimit), second(path(), kLimit);
    appendFromThreads(first, second, kThreads, kPerThread, std::string(300, 'x'));
    // The limit must hold even with two objects and many threads appending.
    EXPECT_LE(std::filesystem::file_size(path()), kLimit);
    // Whatever survived is whole, in each writer's order, and ends with every writer's last record.
    std::map<std::int64_t, std::int64_t> last;
    const auto records = readBack();
    ASSERT_FALSE(records.empty());
    for (const Value& r : records) {
        const auto writer = r.find("writer")->intValue().value_or(-1);
        const auto seq = r.find("seq")->intValue().value_or(-1);
        // Rotation may drop older records, so gaps are allowed, but each writer's seq must
        // strictly rise.
        if (auto it = last.find(writer); it != last.end()) {
            EXPECT_GT(seq, it->second) << "writer " << writer;
        }
        last[writer] = seq;
    }
    // The test expects each writer's last seq, kPerThread - 1, to be among the surviving records.
    for (const auto& [writer, seq] : last) EXPECT_EQ(seq, kPerThread - 1) << "writer " << writer;
}

}  // namespace
}  // namespace ox
