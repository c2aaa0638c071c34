#pragma once
// The standard line layout of the kit's log targets:
// "<time of day in the device's zone> [<LEVEL>] [<category>/<file>:<line>] <message>".

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/foundation/Date+OX.h"
#include "kit/logging/OXLogLevel.h"
#include "platform/core/Format.h"

namespace ox::detail {

inline std::string standardLogLine(std::string_view message, const char* file, std::int32_t line, OXLogLevel level,
                                   std::string_view category) {
    return stringWithFormat("%@ [%@] [%@/%s:%d] %@", ox_deviceTimezoneString(Date::now()), OXLogLevelName(level),
                            category, file ? file : "", line, message);
}

}  // namespace ox::detail
