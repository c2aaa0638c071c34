/*
 * Builds the kit's date formatters. Each starts from a locale-neutral base that uses "en_US_POSIX"
 * with no fixed time zone, and then sets its own pattern, plus the zone for UTC. Every call
 * returns a new formatter that the caller may change freely.
 */
#include "kit/foundation/DateFormatter+OX.h"

namespace ox {

DateFormatter ox_localeNeutralDateFormatter() {
    DateFormatter f;
    f.setLocale("en_US_POSIX");
    // No zone set means the formatter follows the device's zone each time it is used. The tests
    // read it back as "Asia/Tokyo" after setting that zone.
    f.setTimeZone(std::nullopt);
    return f;
}

DateFormatter ox_UTCDateFormatter() {
    DateFormatter f = ox_localeNeutralDateFormatter();
    f.setTimeZone("UTC");
    f.setDateFormat("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'");
    return f;
}

DateFormatter ox_deviceTimezoneDateFormatter() {
    DateFormatter f = ox_localeNeutralDateFormatter();
    f.setDateFormat("HH:mm:ss.SSS");
    // Parsing a time of day fills in the epoch's date. In Tokyo, "09:00:00.000" parses to Date{0}.
    f.setDefaultDate(Date{0});
    return f;
}

DateFormatter ox_fixedLengthHTTPDateFormatter() {
    DateFormatter f = ox_localeNeutralDateFormatter();
    f.setDateFormat("E, d MMM yyyy HH:mm:ss Z");
    return f;
}

}  // namespace ox
