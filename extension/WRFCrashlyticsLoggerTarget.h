#pragma once
// A log target that writes every line it receives into the crash reporter's
// log ("time [LEVEL] [file:line] message", device time zone) and, for WARNING
// and ERROR lines, also records a non-fatal error report whose domain names the
// level and file and whose code is the line, so reports group by call site.
//
//   ox::OXLogger::sharedLogger().registerTarget(std::make_shared<wrf::WRFCrashlyticsLoggerTarget>(),
//                                                ox::OXLogLevel::Error);
//
// Threading: called by the logger under its lock; the crash reporter is
// thread-safe.

#include <memory>

#include "kit/logging/OXLoggerTarget.h"
#include "platform/analytics/CrashReporter.h"

namespace wrf {

class WRFCrashlyticsLoggerTarget : public ox::OXLoggerTarget {
public:
    // With the crash reporter's shared instance.
    WRFCrashlyticsLoggerTarget();
    explicit WRFCrashlyticsLoggerTarget(std::shared_ptr<ox::CrashReporter> crashlytics);

    void outputString(std::string_view message, const char* file, std::int32_t line, ox::OXLogLevel level,
                      std::string_view category) override;

    const std::shared_ptr<ox::CrashReporter>& crashlytics() const { return crashlytics_; }

    // The error report of one line (built without the code registry).
    static ox::ErrorRef errorReport(std::string_view message, const char* file, std::int32_t line,
                                    ox::OXLogLevel level);

private:
    std::shared_ptr<ox::CrashReporter> crashlytics_;
};

}  // namespace wrf
