#include "platform/analytics/JSONLineSpool.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace ox {
namespace {

using namespace std::string_literals;

class SpoolTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir.path() / "records.jsonl"; }

    std::vector<Value> readBack() {
        ErrorRef error;
        auto records = JSONLineSpool(path()).readAll(&error);
        EXPECT_TRUE(records.has_value()) << (error ? error->description() : "");
        return records.value_or(std::vector<Value>{});
    }

    // Every record must be {"writer": w, "seq": s}; each writer's sequence must
    // be complete and in order.
    static void expectCompleteSequences(const std::vector<Value>& records, int writers, int perWriter) {
        std::map<std::int64_t, std::int64_t> next;
        for (const Value& r : records) {
            auto writer = r.find("writer") ? r.find("writer")->intValue() : std::nullopt;
            auto seq = r.find("seq") ? r.find("seq")->intValue() : std::nullopt;
            ASSERT_TRUE(writer && seq) << r.description();
            EXPECT_EQ(*seq, next[*writer]++) << "writer " << *writer;
        }
        EXPECT_EQ(records.size(), static_cast<std::size_t>(writers * perWriter));
        EXPECT_EQ(next.size(), static_cast<std::size_t>(writers));
    }

    testing::TempDir dir;
};

TEST_F(SpoolTest, RecordsRoundTripAsJSON) {
    ErrorRef cause = Error::make("NSURLErrorDomain", -1001, Dictionary{{"NSLocalizedDescription", "timed out"}});
    ErrorRef error = Error::make("com.orrimax", 19, Dictionary{{"NSUnderlyingError", cause}});
    auto uuid = UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
    struct Case {
        Value written, read;
    };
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
    for (const auto& c : cases) ASSERT_TRUE(spool.append(Dictionary{{"v", c.written}}));
    auto records = readBack();
    ASSERT_EQ(records.size(), std::size(cases));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].written.description());
        EXPECT_EQ(records[i], Value(Dictionary{{"v", cases[i].read}}));
    }
}

TEST_F(SpoolTest, InvalidUTF8IsReplacedInsteadOfFailing) {
    JSONLineSpool spool(path());
    ASSERT_TRUE(spool.append(Dictionary{{"message", "bad \xff\xfe byte"s}}));
    auto records = readBack();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0].find("message"), Value("bad \uFFFD\uFFFD byte"));
}

TEST_F(SpoolTest, MissingFileReadsAsEmptyAndDamagedLinesAreReported) {
    EXPECT_TRUE(readBack().empty());

    std::ofstream(path()) << "{\"ok\":1}\n{\"cut\":\n";
    ErrorRef error;
    EXPECT_FALSE(JSONLineSpool(path()).readAll(&error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 3840);
    EXPECT_NE(error->localizedDescription().find("Line 2"), std::string::npos) << error->localizedDescription();

    error = nullptr;
    EXPECT_FALSE(JSONLineSpool(dir.path() / "no-such-dir" / "x.jsonl").append(Dictionary{}, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(error->code(), ENOENT);
}

// A FIFO at the path once blocked both calls for ever, a link to /dev/zero read until memory ran out.
TEST_F(SpoolTest, OnlyARegularFileOfBoundedSizeIsASpool) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
        bool appendFails;
    } cases[] = {
        {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO", true},
        {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "character device", true},
        {"directory", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "directory", true},
        {"larger than 64 MiB",
         [](const std::filesystem::path& p) {
             std::ofstream(p) << "{}\n";
             std::filesystem::resize_file(p, (64 << 20) + 1);
         },
         "limit of 67108864 bytes", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path());
        c.make(path());
        ErrorRef error;
        EXPECT_EQ(JSONLineSpool(path()).append(Dictionary{{"a", 1}}, &error), !c.appendFails) << c.name;
        if (c.appendFails) {
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
        }
        error = nullptr;
        EXPECT_FALSE(JSONLineSpool(path()).readAll(&error).has_value()) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
        EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
        std::filesystem::remove(path());
    }
}

TEST_F(SpoolTest, LinesNestNoDeeperThanTheLimit) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']') + "\n"; };
    std::ofstream(path()) << nested(512);
    std::vector<Value> records = readBack();
    ASSERT_EQ(records.size(), 1u);

    std::ofstream(path(), std::ios::app) << nested(40000);
    ErrorRef error;
    EXPECT_FALSE(JSONLineSpool(path()).readAll(&error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->localizedDescription(), "Line 2 of the spool nests deeper than 512 levels.");
}

TEST_F(SpoolTest, ConcurrentThreadsWriteWholeLinesAndLoseNothing) {
    constexpr int kThreads = 8, kPerThread = 250;
    // Two spool objects on one file: threads of one object share its mutex, the
    // two objects meet only through the file lock.
    JSONLineSpool first(path()), second(path());
    const std::string padding(1000, 'x');
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                JSONLineSpool& spool = t % 2 ? first : second;
                start.arrive_and_wait();
                for (int i = 0; i < kPerThread; ++i)
                    spool.append(Dictionary{{"writer", t}, {"seq", i}, {"padding", padding}});
            });
        }
    }
    expectCompleteSequences(readBack(), kThreads, kPerThread);
}

TEST_F(SpoolTest, ConcurrentProcessesWriteWholeLinesAndLoseNothing) {
    constexpr int kProcesses = 4, kPerProcess = 250;
    const std::string padding(1000, 'y');
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            JSONLineSpool spool(path());
            bool ok = true;
            for (int i = 0; i < kPerProcess; ++i)
                ok = spool.append(Dictionary{{"writer", p}, {"seq", i}, {"padding", padding}}) && ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expectCompleteSequences(readBack(), kProcesses, kPerProcess);
}

TEST_F(SpoolTest, AFailedWriteLeavesNoPartialLine) {
    JSONLineSpool(path()).append(Dictionary{{"writer", 0}, {"seq", 0}});
    const auto sizeBefore = std::filesystem::file_size(path());

    // A file-size limit just above the current size makes the next, longer line
    // fail part-way, as a full disk would.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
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

    EXPECT_EQ(std::filesystem::file_size(path()), sizeBefore);
    ASSERT_TRUE(JSONLineSpool(path()).append(Dictionary{{"writer", 0}, {"seq", 1}}));
    expectCompleteSequences(readBack(), 1, 2);
}

}  // namespace
}  // namespace ox
