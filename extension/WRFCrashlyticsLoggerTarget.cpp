/*
 * Turns logger lines into crash-reporter entries. outputString writes a timestamped line to the
 * reporter's log and, at Warning or above, also records the error built by errorReport. That
 * error's domain joins the level name and the file, its code is the line, and its info repeats
 * message, level, file and line, so repeated lines from one call site share domain and code.
 * Nothing reaches the reporter while analytics has no configuration.
 */
#include "extension/WRFCrashlyticsLoggerTarget.h"

#include "kit/foundation/Date+OX.h"
#include "platform/analytics/Analytics.h"
#include "platform/core/Format.h"

namespace wrf {

WRFCrashlyticsLoggerTarget::WRFCrashlyticsLoggerTarget()
    : WRFCrashlyticsLoggerTarget(ox::CrashReporter::sharedInstance()) {}

// outputString calls the reporter without a null check, so the pointer passed here must not be
// null.
WRFCrashlyticsLoggerTarget::WRFCrashlyticsLoggerTarget(std::shared_ptr<ox::CrashReporter> crashlytics)
    : crashlytics_(std::move(crashlytics)) {}

ox::ErrorRef WRFCrashlyticsLoggerTarget::errorReport(std::string_view message, const char* file, std::int32_t line,
                                                     ox::OXLogLevel level) {
    // A null file becomes the empty string, which gives a domain ending in a dot and an empty
    // file_name.
    const char* fileName = file ? file : "";
    std::string levelName(ox::OXLogLevelName(level));
    return ox::Error::make(ox::stringWithFormat("com.orrimax.Wrenfall.%@.%@", levelName, fileName),
                           static_cast<std::int64_t>(line),
                           ox::Dictionary{{std::string(ox::NSLocalizedDescriptionKey), std::string(message)},
                                          {"log_level", levelName},
                                          {"file_name", std::string(fileName)},
                                          {"line_number", static_cast<int>(line)}});
}

// The category is ignored; only message, file, line and level shape the entry.
void WRFCrashlyticsLoggerTarget::outputString(std::string_view message, const char* file, std::int32_t line,
                                              ox::OXLogLevel level, std::string_view) {
    // Unconfigured, the reporter has nowhere to store and would raise; the line still reaches the other targets.
    if (!ox::Analytics::configuration()) return;
    const char* fileName = file ? file : "";
    crashlytics_->log(ox::stringWithFormat("%@ [%@] [%s:%d] %@", ox::ox_deviceTimezoneString(ox::Date::now()),
                                           ox::OXLogLevelName(level), fileName, line, message));
    // Warning and every level ordered above it also produce a report; lower levels only reach the
    // log.
    if (level >= ox::OXLogLevel::Warning) crashlytics_->recordError(errorReport(message, file, line, level));
}

}  // namespace wrf
