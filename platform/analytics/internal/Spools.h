#pragma once
// The process-wide spools behind Analytics and CrashReporter. Not API.
//
// Threading: any thread.

#include <memory>

#include "platform/analytics/Analytics.h"
#include "platform/analytics/JSONLineSpool.h"

namespace ox::analytics_internal {

struct Spools {
    Spools(AnalyticsConfiguration configuration, std::filesystem::path eventsPath, std::filesystem::path crashReportsPath)
        : configuration(std::move(configuration)),
          events(std::move(eventsPath), this->configuration.spoolSizeLimit),
          crashReports(std::move(crashReportsPath), this->configuration.spoolSizeLimit) {}

    AnalyticsConfiguration configuration;
    JSONLineSpool events;
    JSONLineSpool crashReports;
};

// The configured spools; raises the internal-inconsistency exception before configuration.
std::shared_ptr<Spools> configuredSpools(std::string_view operation);

// Appends, reporting a failure on standard error.
void appendOrWarn(JSONLineSpool& spool, const Value& record);

}  // namespace ox::analytics_internal
