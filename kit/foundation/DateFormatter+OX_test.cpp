/*
 * Tests the kit formatters under changed device zones and ICU default locales. The zones and
 * locales are chosen to expose any formatter that took its calendar, digits, clock style or offset
 * from the device. The fixture saves the default locale and restores it with the zone after each
 * test. The last test checks that the shared formatter is a single object and formats correctly
 * from several threads.
 */
#include "kit/foundation/Date+OX.h"
#include "kit/foundation/DateFormatter+OX.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "platform/locale/TimeZone.h"

namespace ox {
namespace {

// 2023-11-14T22:13:20.512Z, a Tuesday.
constexpr Date kInstant{1700000000.512};

// Each test states the device's zone and the process's default locale itself.
class KitDateFormatterTest : public ::testing::Test {
protected:
    void SetUp() override { savedLocale_ = icu::Locale::getDefault(); }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale_, status);
        TimeZone::setDefault(std::nullopt);
    }
    // ASSERT_TRUE inside this helper only returns from the helper. The calling test goes on after
    // a failure here.
    static void device(const char* zone, const char* locale) {
        ASSERT_TRUE(TimeZone::setDefault(zone));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
    }
    icu::Locale savedLocale_;
};

// Zones and locales chosen to break a formatter that took either from the
// device: a Buddhist calendar, non-ASCII digits, a 12-hour clock, half-hour offsets.
const std::pair<const char*, const char*> kDevices[] = {
    {"UTC", "en_US"}, {"Asia/Kolkata", "th_TH"}, {"America/Los_Angeles", "ar_EG"}, {"Europe/Berlin", "de_DE"},
};

// The output must be identical on every device. The checks include the epoch, a year-9999
// timestamp and a parse round trip.
TEST_F(KitDateFormatterTest, UTCTimestampIsTheSameOnEveryDevice) {
    for (auto [zone, locale] : kDevices) {
        device(zone, locale);
        DateFormatter f = ox_UTCDateFormatter();
        EXPECT_EQ(f.stringFromDate(Date{0}), "1970-01-01T00:00:00.000Z") << zone << " " << locale;
        EXPECT_EQ(f.stringFromDate(kInstant), "2023-11-14T22:13:20.512Z") << zone << " " << locale;
        EXPECT_EQ(f.stringFromDate(Date{253402300799.999}), "9999-12-31T23:59:59.999Z");
        EXPECT_EQ(f.dateFromString("2023-11-14T22:13:20.512Z"), kInstant);
    }
}

TEST_F(KitDateFormatterTest, DeviceTimeIsA24HourTimeOfDayInTheDevicesZone) {
    struct Case {
        const char* zone;
        const char* locale;
        const char* expected;
    };
    // 22:13:20 UTC shifts to 14:13 in Los Angeles (-8), 03:43 the next day in Kolkata (+5:30) and
    // 07:13 in Tokyo (+9).
    const Case cases[] = {
        {"UTC", "en_US", "22:13:20.512"},
        {"America/Los_Angeles", "en_US", "14:13:20.512"},
        {"Asia/Kolkata", "hi_IN", "03:43:20.512"},
        {"Asia/Tokyo", "ar_EG", "07:13:20.512"},
    };
    for (const Case& c : cases) {
        device(c.zone, c.locale);
        EXPECT_EQ(ox_deviceTimezoneString(kInstant), c.expected) << c.zone;
        EXPECT_EQ(ox_deviceTimezoneDateFormatter().stringFromDate(kInstant), c.expected) << c.zone;
    }
}

// 09:00 in Tokyo is 00:00 UTC on the epoch day. A 12-hour input does not match the pattern and
// gives nullopt.
TEST_F(KitDateFormatterTest, DeviceTimeParsesOntoTheEpoch) {
    device("Asia/Tokyo", "en_US");
    DateFormatter f = ox_deviceTimezoneDateFormatter();
    EXPECT_EQ(f.dateFromString("09:00:00.000"), Date{0});
    EXPECT_EQ(f.dateFromString("09:00:01.250"), Date{1.25});
    EXPECT_EQ(f.dateFromString("9:00 AM"), std::nullopt);
}

TEST_F(KitDateFormatterTest, HTTPDateHasEnglishNamesAndANumericOffset) {
    struct Case {
        const char* zone;
        Date date;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC", Date{0}, "Thu, 1 Jan 1970 00:00:00 +0000"},
        {"Europe/Berlin", Date{0}, "Thu, 1 Jan 1970 01:00:00 +0100"},
        {"Europe/Berlin", kInstant, "Tue, 14 Nov 2023 23:13:20 +0100"},
        {"America/Los_Angeles", kInstant, "Tue, 14 Nov 2023 14:13:20 -0800"},
    };
    for (const Case& c : cases) {
        // th_TH is used to check that a Buddhist calendar or Thai names never leak into the HTTP
        // form. Berlin is +0100 on both of these winter dates.
        device(c.zone, "th_TH");
        EXPECT_EQ(ox_fixedLengthHTTPDateFormatter().stringFromDate(c.date), c.expected) << c.zone;
    }
}

TEST_F(KitDateFormatterTest, LocaleNeutralBaseAndFreshFormatters) {
    device("Asia/Tokyo", "de_DE");
    DateFormatter base = ox_localeNeutralDateFormatter();
    EXPECT_EQ(base.locale(), "en_US_POSIX");
    EXPECT_EQ(base.dateFormat(), "");
    EXPECT_EQ(base.timeZone(), "Asia/Tokyo");

    // A caller's changes stay with its own formatter.
    DateFormatter mine = ox_UTCDateFormatter();
    mine.setDateFormat("yyyy");
    EXPECT_EQ(ox_UTCDateFormatter().dateFormat(), "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
}

TEST_F(KitDateFormatterTest, SharedFormatterIsOneAndSafeAcrossThreads) {
    device("Europe/Berlin", "en_US");
    EXPECT_EQ(&ox_deviceTimezoneDateFormatter(dateClass), &ox_deviceTimezoneDateFormatter(dateClass));
    EXPECT_EQ(ox_deviceTimezoneDateFormatter(dateClass).dateFormat(), "HH:mm:ss.SSS");

    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Four threads format 300 times each. The milliseconds cycle through 0 to 999, so every
        // padding width occurs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                int ms = (t * 300 + i) % 1000;
                // 12:34:56 UTC is 13:34:56 in Berlin in January.
                std::string expected = "13:34:56." + std::string(ms < 10 ? "00" : ms < 100 ? "0" : "") + std::to_string(ms);
                // 45296 seconds is 12:34:56 on the epoch day (12*3600 + 34*60 + 56).
                if (ox_deviceTimezoneString(Date{45296 + ms / 1000.0}) != expected) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ox
