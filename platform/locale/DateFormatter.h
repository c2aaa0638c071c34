#pragma once
// Turns dates into text and back with a locale, a time zone and a Unicode date
// pattern ("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'"). The time zone is either a fixed
// identifier or, by default, the device's zone as ox::TimeZone reports it at the
// moment of each call. The locale defaults to the process's (ICU) default
// locale; with no pattern set, formatting gives "" and parsing gives nothing.
// Parsing must consume the whole text; fields the pattern leaves out come from
// the default date when one is set, else from 1970-01-01 00:00 in the
// formatter's zone. Formatting counts whole milliseconds (never rounding up to
// the next second), so ".512" stays ".512" whatever the binary rounding of the
// date's seconds.
//
//   ox::DateFormatter f;
//   f.setLocale("en_US_POSIX");
//   f.setTimeZone("UTC");
//   f.setDateFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
//   f.stringFromDate(ox::Date{0});                       // "1970-01-01T00:00:00.000Z"
//   std::optional<ox::Date> d = f.dateFromString("2024-02-29T12:00:00.000Z");
//
// Threading: any thread; calls on one formatter are serialised internally, so
// one formatter may be shared (configure it before sharing).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox {

class DateFormatter {
public:
    DateFormatter();
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    void setLocale(std::string identifier);  // an ICU locale identifier such as "en_US_POSIX"
    std::string locale() const;

    // Absent follows the device's zone. False, and nothing changes, for an unknown identifier.
    bool setTimeZone(std::optional<std::string> identifier);
    // The zone in effect now (for a formatter following the device: the device's zone now).
    std::string timeZone() const;

    void setDateFormat(std::string pattern);
    std::string dateFormat() const;

    void setDefaultDate(std::optional<Date> date);
    std::optional<Date> defaultDate() const;

    // "" when no pattern is set or the pattern is not a valid date pattern.
    std::string stringFromDate(Date date) const;
    // Absent when the text does not match the whole pattern.
    std::optional<Date> dateFromString(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ox
