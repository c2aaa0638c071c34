/*
 * Tests the one-time configuration rules in death-test child processes, which start unconfigured.
 * The logging paths run in the main test process, where the suite configures a temporary spool
 * directory. Many threads must log without losing a record, and the crash reporter must store its
 * lines and error reports with the user ID and a serialized user info. Because the spools build up
 * across tests, each test finds its own records by a name prefix.
 */
#include "platform/analytics/Analytics.h"

#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/analytics/CrashReporter.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/core/Exception.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

// Configuration is once per process, so every test that runs after it shares
// one spool directory and picks out its own records by a name no other test uses.
const std::filesystem::path& sharedSpoolDirectory() {
    // As a function-local static, the directory lasts until the process exits, outliving every
    // test that writes into it.
    static testing::TempDir dir;
    return dir.path();
}

class AnalyticsTest : public ::testing::Test {
protected:
    // The result is not checked: a configuration already in force stays, which is one reason
    // records are matched by prefix.
    static void SetUpTestSuite() { Analytics::configure({.spoolDirectory = sharedSpoolDirectory()}); }

    // Keeps records whose string field `key` starts with `prefix`. A record without that field, or
    // with a non-string value, is skipped, and a failed read fails the expectation and yields
    // nothing.
    static std::vector<Value> recorded(const std::optional<std::vector<Value>>& all, std::string_view key,
                                       std::string_view prefix) {
        EXPECT_TRUE(all.has_value());
        std::vector<Value> out;
        for (const Value& v : all.value_or(std::vector<Value>{}))
            if (const Value* text = v.find(key); text && text->string() && text->string()->starts_with(prefix))
                out.push_back(v);
        return out;
    }
};

// Runs in a fresh process, so it sees the unconfigured state; returns what went wrong.
std::string configurationScenario(const std::filesystem::path& root) {
    std::ostringstream failures;
    auto check = [&](bool ok, const char* what) {
        if (!ok) failures << what << "; ";
    };
    // True only when the call throws an Exception named NSInternalInconsistencyException. A normal
    // return or another exception name gives false, and other exception types are not caught.
    auto raisesInconsistency = [](auto&& call) {
        try {
            call();
        } catch (const Exception& e) {
            return e.name() == NSInternalInconsistencyException;
        }
        return false;
    };

    check(!Analytics::configuration(), "configured from the start");
    check(raisesInconsistency([] { Analytics::logEvent("early", {}); }), "logEvent before configure did not raise");
    check(raisesInconsistency([] { CrashReporter::sharedInstance()->log("early"); }),
          "log before configure did not raise");

    // A plain file where the directory should be, so configure must fail and fill the error.
    std::ofstream(root / "a-file") << "not a directory";
    ErrorRef error;
    check(!Analytics::configure({.spoolDirectory = root / "a-file"}, &error) && error,
          "configure into a file did not fail");
    check(!Analytics::configuration(), "failed configure left a configuration");

    check(Analytics::configure({.spoolDirectory = root / "first"}), "first configure did not configure");
    check(!Analytics::configure({.spoolDirectory = root / "second"}), "second configure reported configuring");
    check(Analytics::configuration() && Analytics::configuration()->spoolDirectory == root / "first",
          "second configure changed the directory");

    Analytics::logEvent("push_notification_received", {});
    CrashReporter::sharedInstance()->log("a line");
    check(std::filesystem::exists(root / "first" / Analytics::eventsFileName), "event not in the first directory");
    check(std::filesystem::exists(root / "first" / CrashReporter::recordsFileName),
          "log line not in the first directory");
    // The second configure returned before create_directories, so its path must not exist.
    check(!std::filesystem::exists(root / "second"), "second directory was created");
    auto events = Analytics::recordedEvents();
    check(events && events->size() == 1 && *events->at(0).find("name") == Value("push_notification_received"),
          "recorded events differ");
    return failures.str();
}

TEST(AnalyticsConfigurationDeathTest, HappensOnceAndTheFirstSuccessfulCallWins) {
    // The threadsafe style re-runs the test binary for the child, so it starts with fresh statics
    // and no configuration.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir root;
    // The scenario reports through stderr and the exit code, since expectations raised in the
    // child do not reach the parent.
    EXPECT_EXIT(
        {
            std::string failures = configurationScenario(root.path());
            std::fputs(failures.c_str(), stderr);
            std::exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AnalyticsConfigurationDeathTest, StandardConfigurationSpoolsInTheApplicationContainer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir container;
    EXPECT_EXIT(
        {
            ApplicationContainer::setContainerPath(container.path());
            const auto expected = container.path() / "Library" / "Application Support" / "Analytics";
            bool ok = Analytics::configure() && Analytics::configuration()->spoolDirectory == expected;
            Analytics::logEvent("push_notification_processed");
            ok = ok && std::filesystem::exists(expected / Analytics::eventsFileName);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(AnalyticsTest, EventsFromManyThreadsAreAllRecordedWhole) {
    constexpr int kThreads = 8, kPerThread = 200;
    // The latch releases all eight threads together so that their appends overlap.
    std::latch start(kThreads);
    {
        // The inner scope makes the jthreads join on destruction before the spool is read back.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kPerThread; ++i)
                    Analytics::logEvent("threads-" + std::to_string(t), Dictionary{{"seq", i}, {"is_successful", true}});
            });
        }
    }
    auto events = recorded(Analytics::recordedEvents(), "name", "threads-");
    // 8 threads × 200 events gives 1600 records, so a lost record lowers the count.
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const Value& e : events) {
        const Value* parameters = e.find("parameters");
        ASSERT_TRUE(parameters && parameters->find("seq") && e.find("time"));
        EXPECT_EQ(*parameters->find("is_successful"), Value(true));
        seen.emplace(*e.find("name")->string(), *parameters->find("seq")->intValue());
    }
    // If every (name, seq) pair is distinct, no record was stored twice in place of another.
    EXPECT_EQ(seen.size(), events.size());
}

TEST_F(AnalyticsTest, CrashReporterRecordsLinesAndErrorReportsWithTheUserID) {
    auto reporter = CrashReporter::sharedInstance();
    EXPECT_EQ(reporter, CrashReporter::sharedInstance());
    reporter->setUserID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(reporter->userID(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    reporter->log("report-test: 12:00:00.000 [ERROR] [Service:42] Failed");
    reporter->recordError(Error::make(
        "com.orrimax.Wrenfall.ERROR.Service", 42,
        Dictionary{{"NSLocalizedDescription", "report-test"}, {"line_number", 42},
                   {"NSUnderlyingError", Error::make("NSURLErrorDomain", -1009)}}));
    // A null error counts as a programming error and raises instead of being dropped.
    EXPECT_THROW(reporter->recordError(nullptr), Exception);

    auto entries = reporter->recordedEntries();
    auto lines = recorded(entries, "message", "report-test");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(*lines[0].find("type"), Value("log"));
    EXPECT_EQ(*lines[0].find("user_id"), Value("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

    auto reports = recorded(entries, "domain", "com.orrimax.Wrenfall.ERROR.Service");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(*reports[0].find("type"), Value("error"));
    EXPECT_EQ(*reports[0].find("code"), Value(42));
    EXPECT_EQ(*reports[0].find("user_id"), Value("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    const Value* info = reports[0].find("user_info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(*info->find("NSLocalizedDescription"), Value("report-test"));
    EXPECT_EQ(*info->find("line_number"), Value(42));
    // The underlying error is stored as a dictionary of domain, code and an empty user info.
    EXPECT_EQ(*info->find("NSUnderlyingError"),
              Value(Dictionary{{"domain", "NSURLErrorDomain"}, {"code", -1009}, {"user_info", Dictionary{}}}));

    // Setting the user ID also writes a record of type user_id, and the latest one must carry the
    // value just set.
    auto ids = recorded(entries, "type", "user_id");
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(*ids.back().find("user_id"), Value("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
}

}  // namespace
}  // namespace ox
