/*
 * Formats and parses dates through one ICU SimpleDateFormat that Impl builds lazily and guards
 * with a mutex. Changing the locale or pattern drops the built formatter, while changing the zone
 * only forgets which zone was applied. Each stringFromDate and dateFromString call holds the lock
 * from the formatter() call until the ICU call ends, and formatter() re-adopts the zone whenever
 * the current zone name differs from the last one applied.
 */
#include "platform/locale/DateFormatter.h"

#include <cmath>
#include <mutex>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "platform/locale/TimeZone.h"

namespace ox {

namespace {

icu::UnicodeString fromUTF8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// Seconds as double carry binary noise (x.512 may be x.51199999): settle on the
// microsecond first, then cut to the millisecond the pattern shows.
UDate toUDate(Date date) {
    // Example: 1700000000.512 times 1e6 rounds to 1700000000512000 microseconds, and dividing by
    // 1000 gives exactly 1700000000512 ms. -0.5 s gives -500 ms, and 59.9999 s gives 59999.9,
    // floored to 59999, so the seconds never roll over to 60.
    double micros = std::round(date.timeIntervalSince1970 * 1e6);
    return std::floor(micros / 1000.0);
}

}  // namespace

struct DateFormatter::Impl {
    mutable std::mutex mutex;
    // Read from ICU's default locale when the Impl is constructed, so a later change of that
    // default does not reach this formatter.
    std::string localeID = icu::Locale::getDefault().getName();
    std::optional<std::string> zoneID;  // absent: the device's
    std::string pattern;
    std::optional<Date> defaultDate;

    // Built on first use after a change; ICU formatters are not safe to share, hence the mutex.
    mutable std::unique_ptr<icu::SimpleDateFormat> icu;
    // Remembers that the pattern failed to construct, so formatter() returns null at once instead
    // of retrying on every call until invalidate() clears it.
    mutable bool icuFailed = false;
    // Name of the zone last adopted into icu; empty forces the next formatter() call to adopt the
    // current zone.
    mutable std::string appliedZone;

    void invalidate() {
        icu.reset();
        icuFailed = false;
        appliedZone.clear();
    }

    std::string currentZone() const { return zoneID ? *zoneID : TimeZone::localIdentifier(); }

    // The configured ICU formatter, or null when the pattern is empty or invalid. Caller holds the mutex.
    icu::SimpleDateFormat* formatter() const {
        if (pattern.empty() || icuFailed) return nullptr;
        if (!icu) {
            UErrorCode status = U_ZERO_ERROR;
            auto f = std::make_unique<icu::SimpleDateFormat>(fromUTF8(pattern), icu::Locale(localeID.c_str()), status);
            if (U_FAILURE(status)) {
                icuFailed = true;
                return nullptr;
            }
            // Non-lenient parsing rejects out-of-range fields such as February 30 instead of
            // rolling them into March.
            f->setLenient(false);
            icu = std::move(f);
        }
        // Checked on every call, so a formatter following the device picks up a
        // TimeZone::setDefault change made since its last use.
        std::string zone = currentZone();
        if (zone != appliedZone) {
            // adoptTimeZone takes ownership of the zone that createTimeZone returns.
            icu->adoptTimeZone(icu::TimeZone::createTimeZone(fromUTF8(zone)));
            appliedZone = std::move(zone);
        }
        return icu.get();
    }
};

DateFormatter::DateFormatter() : impl_(std::make_unique<Impl>()) {}
DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

void DateFormatter::setLocale(std::string identifier) {
    std::lock_guard lock(impl_->mutex);
    impl_->localeID = std::move(identifier);
    impl_->invalidate();
}

std::string DateFormatter::locale() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->localeID;
}

bool DateFormatter::setTimeZone(std::optional<std::string> identifier) {
    // Validated before locking; a rejected identifier leaves zoneID and the applied zone
    // untouched.
    if (identifier && !TimeZone::isKnownIdentifier(*identifier)) return false;
    std::lock_guard lock(impl_->mutex);
    impl_->zoneID = std::move(identifier);
    // The built formatter is kept; only its zone is adopted again on next use.
    impl_->appliedZone.clear();
    return true;
}

std::string DateFormatter::timeZone() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->currentZone();
}

void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(impl_->mutex);
    impl_->pattern = std::move(pattern);
    impl_->invalidate();
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pattern;
}

void DateFormatter::setDefaultDate(std::optional<Date> date) {
    std::lock_guard lock(impl_->mutex);
    impl_->defaultDate = date;
}

std::optional<Date> DateFormatter::defaultDate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->defaultDate;
}

std::string DateFormatter::stringFromDate(Date date) const {
    std::lock_guard lock(impl_->mutex);
    icu::SimpleDateFormat* f = impl_->formatter();
    if (!f) return {};
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    // Letters that are no pattern field only show up here, not at construction.
    f->format(toUDate(date), out, nullptr, status);
    if (U_FAILURE(status)) return {};
    std::string text;
    out.toUTF8String(text);
    return text;
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    std::lock_guard lock(impl_->mutex);
    icu::SimpleDateFormat* f = impl_->formatter();
    if (!f) return std::nullopt;
    icu::UnicodeString input = fromUTF8(text);
    // Parsing goes into a copy of the formatter's calendar, so the formatter's own calendar stays
    // unchanged while the copy keeps the formatter's zone.
    std::unique_ptr<icu::Calendar> calendar(f->getCalendar()->clone());
    UErrorCode status = U_ZERO_ERROR;
    // Fields the pattern does not mention keep the default date's values.
    if (impl_->defaultDate) {
        calendar->setTime(toUDate(*impl_->defaultDate), status);
    } else {
        // A cleared calendar stands at the epoch in the formatter's zone, so parsing 01:00 with
        // pattern HH:mm in Berlin gives 0.
        calendar->clear();
    }
    if (U_FAILURE(status)) return std::nullopt;
    icu::ParsePosition pos(0);
    f->parse(input, *calendar, pos);
    // A set error index means a field did not match; an end short of the input length means
    // trailing text was left over.
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != input.length()) return std::nullopt;
    UDate result = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    // UDate counts milliseconds; Date counts seconds.
    return Date{result / 1000.0};
}

}  // namespace ox
