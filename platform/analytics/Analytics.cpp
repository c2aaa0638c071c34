/*
 * Holds the process-wide analytics state, a single shared Spools object that the first successful
 * configure creates and a mutex guards. Callers copy the shared pointer under the lock and then
 * use the spools outside it, so resetConfiguration never invalidates spools already handed out.
 * Logging and reading go through configuredSpools, which raises when nothing is configured. A
 * failed append is only reported on standard error.
 */
#include "platform/analytics/Analytics.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/analytics/CrashReporter.h"
#include "platform/analytics/internal/Spools.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/core/Exception.h"

namespace ox {

namespace analytics_internal {

namespace {

std::mutex& stateMutex() {
    // Function-local statics are built on first use, so the mutex and the state exist before any
    // call whatever the static initialization order across files.
    static std::mutex mutex;
    return mutex;
}

// Set by the first successful configure(); reset only by resetConfiguration().
std::shared_ptr<Spools>& state() {
    static std::shared_ptr<Spools> spools;
    return spools;
}

std::shared_ptr<Spools> currentSpools() {
    std::lock_guard lock(stateMutex());
    return state();
}

}  // namespace

std::shared_ptr<Spools> configuredSpools(std::string_view operation) {
    auto spools = currentSpools();
    // The assertion names the caller's operation, so the message points at logEvent or
    // recordedEvents rather than at this helper.
    if (!spools)
        raiseAssertion("configured", operation, "Analytics", __LINE__,
                       "The analytics service is not configured; call ox::Analytics::configure first.");
    return spools;
}

void appendOrWarn(JSONLineSpool& spool, const Value& record) {
    ErrorRef error;
    if (!spool.append(record, &error))
        std::fprintf(stderr, "analytics: dropped a record: %s\n", error->description().c_str());
}

}  // namespace analytics_internal

bool Analytics::configure(const AnalyticsConfiguration& configuration, ErrorRef* error) {
    std::lock_guard lock(analytics_internal::stateMutex());
    auto& spools = analytics_internal::state();
    // If already configured, it returns false before touching the filesystem, so a later call with
    // another path creates nothing.
    if (spools) return false;

    const auto& dir = configuration.spoolDirectory;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A path that exists but is not a directory is turned into a not_a_directory error here.
    if (!ec && !std::filesystem::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    // The spools are written inside it: a link would send them elsewhere.
    if (!ec && std::filesystem::is_symlink(dir, ec)) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    // On any failure the state stays null, so a later configure may try again.
    if (ec) {
        if (error)
            *error = Error::make(std::string(NSPOSIXErrorDomain), ec.value(),
                                 Dictionary{
                                     {std::string(NSLocalizedDescriptionKey),
                                      "Could not create the spool directory: " + ec.message()},
                                     {std::string(NSFilePathErrorKey), dir.string()},
                                 });
        return false;
    }
    // The events file and the crash reporter's records file share the one directory.
    spools = std::make_shared<analytics_internal::Spools>(configuration, dir / eventsFileName,
                                                          dir / CrashReporter::recordsFileName);
    return true;
}

void Analytics::resetConfiguration() {
    std::lock_guard lock(analytics_internal::stateMutex());
    analytics_internal::state().reset();
}

AnalyticsConfiguration AnalyticsConfiguration::standard() {
    return {.spoolDirectory = ApplicationContainer(ApplicationContainer::containerPath()).applicationSupport() / "Analytics"};
}

bool Analytics::configure(ErrorRef* error) { return configure(AnalyticsConfiguration::standard(), error); }

std::optional<AnalyticsConfiguration> Analytics::configuration() {
    auto spools = analytics_internal::currentSpools();
    if (!spools) return std::nullopt;
    return spools->configuration;
}

void Analytics::logEvent(std::string_view name, const Dictionary& parameters) {
    auto spools = analytics_internal::configuredSpools("+[Analytics logEvent:parameters:]");
    // Each event becomes one record holding the name, its parameters and the current time in
    // seconds since 1970.
    analytics_internal::appendOrWarn(spools->events, Dictionary{
                                                         {"name", name},
                                                         {"parameters", parameters},
                                                         {"time", Date::now().timeIntervalSince1970},
                                                     });
}

std::optional<std::vector<Value>> Analytics::recordedEvents(ErrorRef* error) {
    return analytics_internal::configuredSpools("+[Analytics recordedEvents]")->events.readAll(error);
}

}  // namespace ox
