/*
 * Turns each reporter call into one dictionary entry appended to the configured crashReports
 * spool. setUserID writes its own entry, while log and recordError build an entry and pass it to
 * record(), which stamps the time and the current identifier. Every write fetches the spools
 * first, then holds mutex_ while stamping and appending. recordedEntries reads the spool back
 * without taking mutex_.
 */
#include "platform/analytics/CrashReporter.h"

#include "platform/analytics/internal/JSONValue.h"
#include "platform/analytics/internal/Spools.h"
#include "platform/core/Exception.h"

namespace ox {

std::shared_ptr<CrashReporter> CrashReporter::sharedInstance() {
    // A function-local static is built once, even when first called from several threads at the
    // same time; Key is private, so only the class itself can construct one.
    static const auto instance = std::make_shared<CrashReporter>(Key());
    return instance;
}

void CrashReporter::setUserID(std::string userID) {
    // Fetched before the lock, so an unconfigured reporter fails here with userID_ still
    // unchanged.
    auto spools = analytics_internal::configuredSpools("-[CrashReporter setUserID:]");
    std::lock_guard lock(mutex_);
    // Copied rather than moved, because the parameter is moved into the spool entry below.
    userID_ = userID;
    // Written under the lock so that the spool shows identifier changes in the
    // order later entries were stamped with them.
    analytics_internal::appendOrWarn(spools->crashReports, Dictionary{
                                                               {"type", "user_id"},
                                                               {"user_id", std::move(userID)},
                                                               {"time", Date::now().timeIntervalSince1970},
                                                           });
}

std::optional<std::string> CrashReporter::userID() const {
    std::lock_guard lock(mutex_);
    return userID_;
}

void CrashReporter::log(std::string_view message) {
    record(Dictionary{{"type", "log"}, {"message", message}});
}

void CrashReporter::recordError(const ErrorRef& error) {
    OX_PARAMETER_ASSERT(error != nullptr, "An error record is required");
    Dictionary entry{{"type", "error"}, {"domain", error->domain()}, {"code", error->code()}};
    // An error without user info still gets an empty "user_info" dictionary, so every error entry
    // carries that key.
    entry.emplace("user_info", error->userInfo() ? Value(*error->userInfo()) : Value(Dictionary{}));
    record(std::move(entry));
}

std::optional<std::vector<Value>> CrashReporter::recordedEntries(ErrorRef* error) const {
    return analytics_internal::configuredSpools("-[CrashReporter recordedEntries]")->crashReports.readAll(error);
}

void CrashReporter::record(Dictionary entry) {
    auto spools = analytics_internal::configuredSpools("-[CrashReporter record]");
    std::lock_guard lock(mutex_);
    entry.emplace("time", Date::now().timeIntervalSince1970);
    // "user_id" is added only after setUserID has been called at least once.
    if (userID_) entry.emplace("user_id", *userID_);
    analytics_internal::appendOrWarn(spools->crashReports, entry);
}

}  // namespace ox
