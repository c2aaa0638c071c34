#pragma once
// The shared device-time-zone formatter and the time-of-day text built with it,
// as log lines show it ("14:03:27.512": 24-hour clock, milliseconds, the
// device's current zone, no date).
//
//   std::string time = ox::ox_deviceTimezoneString(ox::Date::now());
//   const ox::DateFormatter& f = ox::ox_deviceTimezoneDateFormatter(ox::dateClass);
//
// Threading: any thread; the shared formatter serialises its calls.

#include <string>

#include "platform/core/Value.h"
#include "platform/locale/DateFormatter.h"

namespace ox {

// Stands for the date type in its class-level operations, telling them apart
// from the formatter type's operations of the same name.
struct DateClass {};
inline constexpr DateClass dateClass{};

// One process-wide ox_deviceTimezoneDateFormatter(), made on first use.
const DateFormatter& ox_deviceTimezoneDateFormatter(DateClass);

std::string ox_deviceTimezoneString(const Date& date);

}  // namespace ox
