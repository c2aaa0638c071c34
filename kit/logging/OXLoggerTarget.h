#pragma once
// What a log line is handed to. A target decides the line's layout and where it
// goes; the shared logger calls it for every line of the levels it was
// registered for.
//
//   class CountingTarget : public ox::OXLoggerTarget {
//       void outputString(std::string_view message, const char* file, std::int32_t line,
//                         ox::OXLogLevel level, std::string_view category) override { ++count; }
//   public: int count = 0;
//   };
//
// Threading: the logger calls targets with its lock held, one line at a time; a
// target may log again from outputString but must not register or unregister.

#include <cstdint>
#include <string_view>

#include "kit/logging/OXLogLevel.h"
#include "platform/core/Object.h"

namespace ox {

class OXLoggerTarget {
    OX_INTERFACE(OXLoggerTarget)
public:
    virtual ~OXLoggerTarget() = default;
    virtual void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel level,
                              std::string_view category) = 0;
};

}  // namespace ox
