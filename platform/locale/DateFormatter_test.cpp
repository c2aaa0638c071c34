/*
 * Tests DateFormatter with fixed zones and with a device zone pinned to Europe/Berlin by the
 * fixture. Covers millisecond truncation, zone changes, locale names, broken patterns, whole-text
 * parsing, default dates and one formatter shared across threads.
 */
#include "platform/locale/DateFormatter.h"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/locale/TimeZone.h"

namespace ox {
namespace {

class DateFormatterTest : public ::testing::Test {
protected:
    // Pins the device zone so results do not depend on the host; TearDown returns to the system
    // zone so later tests are unaffected.
    void SetUp() override { ASSERT_TRUE(TimeZone::setDefault("Europe/Berlin")); }
    void TearDown() override { TimeZone::setDefault(std::nullopt); }

    static DateFormatter make(std::string pattern, std::optional<std::string> zone = "UTC") {
        DateFormatter f;
        f.setLocale("en_US_POSIX");
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(f.setTimeZone(std::move(zone)));
        f.setDateFormat(std::move(pattern));
        return f;
    }
};

TEST_F(DateFormatterTest, FormatsWholeMillisecondsWithoutRoundingUp) {
    DateFormatter f = make("yyyy-MM-dd HH:mm:ss.SSS");
    struct Case {
        double seconds;
        const char* expected;
    };
    // Example: 0.0009 s is 900 microseconds, or 0.9 ms, floored to 0. -0.5 s is -500 ms, which
    // shows as 23:59:59.500 of the day before.
    const Case cases[] = {
        {0, "1970-01-01 00:00:00.000"},
        {1700000000.512, "2023-11-14 22:13:20.512"},  // .512 is .51199... in binary
        {0.0009, "1970-01-01 00:00:00.000"},
        {59.9999, "1970-01-01 00:00:59.999"},
        {-0.5, "1969-12-31 23:59:59.500"},
        {951782400, "2000-02-29 00:00:00.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.stringFromDate(Date{c.seconds}), c.expected) << c.seconds;
}

TEST_F(DateFormatterTest, DeviceZoneIsReadAtEachCall) {
    DateFormatter f = make("HH:mm", std::nullopt);
    EXPECT_EQ(f.timeZone(), "Europe/Berlin");
    // At the epoch Berlin is UTC+1 and Kolkata UTC+5:30; the same formatter shows the new device
    // zone without being set again.
    EXPECT_EQ(f.stringFromDate(Date{0}), "01:00");
    ASSERT_TRUE(TimeZone::setDefault("Asia/Kolkata"));
    EXPECT_EQ(f.stringFromDate(Date{0}), "05:30");
    // A fixed zone ignores the device.
    ASSERT_TRUE(f.setTimeZone("America/New_York"));
    // New York is UTC-5 at the epoch, so 00:00 UTC shows as 19:00.
    EXPECT_EQ(f.stringFromDate(Date{0}), "19:00");
}

TEST_F(DateFormatterTest, UnknownZoneIsRejectedAndTheOldOneKept) {
    DateFormatter f = make("HH:mm", "Asia/Tokyo");
    EXPECT_FALSE(f.setTimeZone("Mars/Olympus_Mons"));
    // The device zone rejects an unknown name too, leaving Europe/Berlin from SetUp in place.
    EXPECT_FALSE(TimeZone::setDefault("Nowhere/Special"));
    EXPECT_EQ(f.timeZone(), "Asia/Tokyo");
    EXPECT_EQ(f.stringFromDate(Date{0}), "09:00");
    EXPECT_EQ(TimeZone::localIdentifier(), "Europe/Berlin");
}

TEST_F(DateFormatterTest, LocaleChoosesNamesAndDigits) {
    DateFormatter f = make("EEEE d MMMM");
    EXPECT_EQ(f.stringFromDate(Date{0}), "Thursday 1 January");
    f.setLocale("de_DE");
    EXPECT_EQ(f.stringFromDate(Date{0}), "Donnerstag 1 Januar");
    f.setLocale("ar_EG");
    EXPECT_NE(f.stringFromDate(Date{0}).find("\xD9\xA1"), std::string::npos);  // ARABIC-INDIC DIGIT ONE
}

TEST_F(DateFormatterTest, NoOrBrokenPatternGivesNothing) {
    DateFormatter none;
    EXPECT_EQ(none.stringFromDate(Date{0}), "");
    EXPECT_EQ(none.dateFromString("00:00"), std::nullopt);

    DateFormatter broken = make("HH:mm tt");
    // Letters that are no pattern field make both directions give nothing.
    EXPECT_EQ(broken.stringFromDate(Date{0}), "");
    EXPECT_EQ(broken.dateFromString("00:00 tt"), std::nullopt);
}

TEST_F(DateFormatterTest, ParsingNeedsTheWholeTextToMatch) {
    DateFormatter f = make("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
    EXPECT_EQ(f.dateFromString("2023-11-14T22:13:20.512Z"), Date{1700000000.512});
    // Trailing text leaves the parse index short of the end, and a missing .SSS breaks the match.
    EXPECT_EQ(f.dateFromString("2023-11-14T22:13:20.512Z trailing"), std::nullopt);
    EXPECT_EQ(f.dateFromString("2023-11-14T22:13:20Z"), std::nullopt);
    EXPECT_EQ(f.dateFromString("2023-02-30T00:00:00.000Z"), std::nullopt);  // not lenient
    EXPECT_EQ(f.dateFromString(""), std::nullopt);
}

TEST_F(DateFormatterTest, MissingFieldsComeFromTheDefaultDate) {
    DateFormatter f = make("HH:mm:ss.SSS", std::nullopt);  // Berlin, UTC+1 in January 1970
    // With no default date the calendar starts at 1970-01-01 00:00 Berlin, which is -3600; reading
    // 01:00 moves it to 0.
    EXPECT_EQ(f.dateFromString("01:00:00.000"), Date{-3600 + 3600});
    EXPECT_EQ(f.dateFromString("00:00:00.000"), Date{-3600});  // midnight Berlin on 1970-01-01

    f.setDefaultDate(Date{86400 * 365});  // 1971-01-01 01:00 Berlin
    // 31536000 s is 1971-01-01 00:00 UTC, or 01:00 in Berlin; the parse keeps that day and sets
    // the time, adding 0.25 s.
    EXPECT_EQ(f.dateFromString("01:00:00.250"), Date{86400 * 365 + 0.25});
}

TEST_F(DateFormatterTest, SharedFormatterGivesEachThreadItsOwnResult) {
    DateFormatter f = make("yyyy-MM-dd HH:mm:ss.SSS", std::nullopt);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread uses its own days plus i milliseconds, under one second for i below
                // 500; every round trip must come back within a microsecond.
                Date d{86400.0 * (t * 1000 + i) + 0.001 * i};
                std::string text = f.stringFromDate(d);
                std::optional<Date> back = f.dateFromString(text);
                if (!back || std::abs(back->timeIntervalSince1970 - d.timeIntervalSince1970) > 1e-6) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ox
