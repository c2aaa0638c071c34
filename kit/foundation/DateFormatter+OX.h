#pragma once
// The kit's date formatters. All use the locale "en_US_POSIX", so names are
// English and digits ASCII whatever the user's settings; log lines and usage
// events depend on these exact forms. Each call builds a new formatter that
// belongs to the caller; the device's zone is followed at each use.
//
//   ox_UTCDateFormatter().stringFromDate(ox::Date{0});              // "1970-01-01T00:00:00.000Z"
//   ox_deviceTimezoneDateFormatter().stringFromDate(ox::Date::now()); // "14:03:27.512"
//   ox_fixedLengthHTTPDateFormatter().stringFromDate(ox::Date{0});    // "Thu, 1 Jan 1970 00:00:00 +0000" in UTC
//
// Threading: any thread; each formatter is itself safe to share.

#include "platform/locale/DateFormatter.h"

namespace ox {

// The device's zone, no pattern: the base of the others.
DateFormatter ox_localeNeutralDateFormatter();
// "UTC", "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'".
DateFormatter ox_UTCDateFormatter();
// The device's zone, "HH:mm:ss.SSS"; parsing fills the date from the epoch.
DateFormatter ox_deviceTimezoneDateFormatter();
// The device's zone, "E, d MMM yyyy HH:mm:ss Z".
DateFormatter ox_fixedLengthHTTPDateFormatter();

}  // namespace ox
