#pragma once
// The analytics service client: configured once per process, then logs named
// events with parameters, fire and forget. The same one-time configuration
// serves the crash reporter (CrashReporter.h). This implementation records
// every event as one JSON line in a spool file under the configured directory,
// {"name": …, "parameters": {…}, "time": seconds since 1970}, which
// recordedEvents() reads back.
//
//   ox::Analytics::configure();  // spools in <container>/Library/Application Support/Analytics
//   ox::Analytics::configure({.spoolDirectory = dir});  // or anywhere else
//   ox::Analytics::logEvent("push_notification_received", {});
//   auto events = ox::Analytics::recordedEvents();  // [{"name": "push_notification_received", …}]
//
// Logging before configuration is a programming error (internal-inconsistency
// ox::Exception). A failed write is reported on standard error and the event
// is dropped, as a fire-and-forget call has nobody to tell.
//
// Threading: every operation is safe from any thread, and several processes
// may share the spool directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox {

struct AnalyticsConfiguration {
    // Where the analytics and crash-reporter spools live; created when missing.
    std::filesystem::path spoolDirectory;

    // The size each spool may reach; an append past it drops the oldest lines
    // first. 0 lets the spools grow without bound.
    static constexpr std::uint64_t defaultSpoolSizeLimit = 1 << 20;
    std::uint64_t spoolSizeLimit = defaultSpoolSizeLimit;

    // "Library/Application Support/Analytics" in the process's application container.
    static AnalyticsConfiguration standard();
};

class Analytics {
public:
    static constexpr std::string_view eventsFileName = "analytics-events.jsonl";

    // The first successful call configures both clients for the life of the
    // process and returns true. Later calls change nothing and return false.
    // False with *error filled when the directory cannot be created; the
    // clients then stay unconfigured and a later call may try again.
    static bool configure(const AnalyticsConfiguration& configuration, ErrorRef* error = nullptr);
    // The same with AnalyticsConfiguration::standard().
    static bool configure(ErrorRef* error = nullptr);
    // Forgets the configuration so that the next configure() takes effect
    // (tests that each bring their own spool directory). Spools already handed
    // out stay usable.
    static void resetConfiguration();
    // The configuration in force; absent before configure() succeeds.
    static std::optional<AnalyticsConfiguration> configuration();

    static void logEvent(std::string_view name, const Dictionary& parameters = {});

    // Every event recorded in the configured spool, oldest first (by every
    // process sharing it). Absent, with *error filled, when it cannot be read.
    static std::optional<std::vector<Value>> recordedEvents(ErrorRef* error = nullptr);
};

}  // namespace ox
