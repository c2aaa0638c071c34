#pragma once
// The device's time zone: the zone set for the process when there is one, else
// the system's (the TZ variable, else /etc/localtime), read once and kept until
// resetSystemTimeZone(). Identifiers are IANA names ("Europe/Berlin", "UTC").
// Date formatters that follow the device's zone ask here on every use, so a
// change shows on the next formatted date.
//
//   ox::TimeZone::setDefault("Asia/Tokyo");      // tests fix the zone explicitly
//   std::string id = ox::TimeZone::localIdentifier();  // "Asia/Tokyo"
//   ox::TimeZone::setDefault(std::nullopt);      // back to the system's zone
//
// Threading: any thread.

#include <optional>
#include <string>
#include <string_view>

namespace ox {

class TimeZone {
public:
    // The device's current zone.
    static std::string localIdentifier();
    // The system's zone; "UTC" when the system names none the zone database knows.
    static std::string systemIdentifier();
    // Sets the zone for the whole process (absent: follow the system again).
    // False, and nothing changes, when the identifier is unknown.
    static bool setDefault(std::optional<std::string> identifier);
    // Forgets the system zone read earlier, so the next use reads it again.
    static void resetSystemTimeZone();
    static bool isKnownIdentifier(std::string_view identifier);
};

}  // namespace ox
