/*
 * Checks the target against a real analytics spool in a temporary directory. The fixture resets
 * and configures analytics before each test and resets it afterwards, and entries() filters the
 * shared crash reporter's recorded entries by their "type" field. One test feeds lines of each
 * level and checks the log count, the log line format, that only warnings and errors give reports,
 * and that one call site gives the same domain and code. The other test checks errorReport's
 * fields directly.
 */
#include "extension/WRFCrashlyticsLoggerTarget.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/analytics/Analytics.h"
#include "testing/TempDir.h"

namespace wrf {
namespace {

class WRFCrashlyticsLoggerTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset first so each test starts with no configuration and its own spool directory.
        ox::Analytics::resetConfiguration();
        ASSERT_TRUE(ox::Analytics::configure({.spoolDirectory = dir.path()}));
    }
    void TearDown() override { ox::Analytics::resetConfiguration(); }
    std::vector<ox::Value> entries(const char* type) {
        std::vector<ox::Value> out;
        // Null when nothing has been recorded, which is treated as no entries.
        auto all = ox::CrashReporter::sharedInstance()->recordedEntries();
        if (!all) return out;
        for (const auto& e : *all)
            if (e.find("type") && *e.find("type") == ox::Value(type)) out.push_back(e);
        return out;
    }
    ox::testing::TempDir dir;
};

TEST_F(WRFCrashlyticsLoggerTargetTest, LinesAlwaysLogAndWarningsAndErrorsAlsoReport) {
    WRFCrashlyticsLoggerTarget target;
    target.outputString("just info", "Service", 10, ox::OXLogLevel::Info, "Cat");
    // An Info line is logged but gives no report.
    EXPECT_EQ(entries("log").size(), 1u);
    EXPECT_EQ(entries("error").size(), 0u);
    target.outputString("careful", "Service", 11, ox::OXLogLevel::Warning, "Cat");
    target.outputString("broken", "Service", 12, ox::OXLogLevel::Error, "Cat");
    target.outputString("broken again", "Service", 12, ox::OXLogLevel::Error, "Cat");

    auto logs = entries("log");
    // Every line is logged whatever its level: one info, one warning and two errors.
    ASSERT_EQ(logs.size(), 4u);
    // The timestamp comes from the current time, so only its shape (hh:mm:ss.mmm) is checked.
    EXPECT_TRUE(std::regex_match(*logs[0].find("message")->string(),
                                 std::regex(R"(\d{2}:\d{2}:\d{2}\.\d{3} \[INFO\] \[Service:10\] just info)")))
        << logs[0].description();
    auto errors = entries("error");
    // Three reports, because the info line made none.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(*errors[0].find("domain"), ox::Value("com.orrimax.Wrenfall.WARNING.Service"));
    EXPECT_EQ(*errors[0].find("code"), ox::Value(11));
    // Two errors from the same file and line must group: same domain and same code.
    EXPECT_EQ(*errors[1].find("domain"), *errors[2].find("domain"));
    EXPECT_EQ(*errors[1].find("code"), *errors[2].find("code"));
}

// Needs no fixture or configuration, since errorReport is static and only builds the error.
TEST(WRFCrashlyticsLoggerTarget, ReportCarriesLevelFileAndLine) {
    ox::ErrorRef report = WRFCrashlyticsLoggerTarget::errorReport("boom", "WRFNotificationService", 42,
                                                                  ox::OXLogLevel::Error);
    EXPECT_EQ(report->domain(), "com.orrimax.Wrenfall.ERROR.WRFNotificationService");
    EXPECT_EQ(report->code(), 42);
    EXPECT_EQ(*report->infoValue(ox::NSLocalizedDescriptionKey), ox::Value("boom"));
    EXPECT_EQ(*report->infoValue("log_level"), ox::Value("ERROR"));
    EXPECT_EQ(*report->infoValue("file_name"), ox::Value("WRFNotificationService"));
    EXPECT_EQ(*report->infoValue("line_number"), ox::Value(42));
    // Only the localized description key is set; the other description key stays absent.
    EXPECT_EQ(report->infoValue(ox::kCFErrorDescriptionKey), nullptr);
}

}  // namespace
}  // namespace wrf
