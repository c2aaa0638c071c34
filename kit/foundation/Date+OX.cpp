#include "kit/foundation/Date+OX.h"

#include "kit/foundation/DateFormatter+OX.h"

namespace ox {

const DateFormatter& ox_deviceTimezoneDateFormatter(DateClass) {
    // Never destroyed: log targets may still format during static destruction.
    static const DateFormatter* shared = new DateFormatter(ox_deviceTimezoneDateFormatter());
    return *shared;
}

std::string ox_deviceTimezoneString(const Date& date) {
    return ox_deviceTimezoneDateFormatter(dateClass).stringFromDate(date);
}

}  // namespace ox
