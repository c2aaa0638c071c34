/*
 * Builds one JSON usage event per report, adds the device, run and version fields, and posts it
 * through one URLSession to the endpoint derived from the gateway setting. The setting is read
 * afresh for each event: from the process-wide override when one is set, otherwise from the main
 * bundle. usageEndpoint reduces it to scheme, host and port plus "/usage". The device identifier
 * and application version are computed lazily in function-local statics. sessionLock_ together
 * with invalidated_ keeps a request from starting after invalidateAndCancel.
 */
#include "extension/WRFAnalyticsService.h"

#include <arpa/inet.h>

#include "extension/WRFErrorCode.h"
#include "kit/errors/OXError.h"
#include "kit/foundation/DateFormatter+OX.h"
#include "platform/analytics/Analytics.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Device.h"
#include "platform/json/JSONSerialization.h"

namespace wrf {

namespace {

// Function-local statics exist before their first use from any thread. gatewayOverride must only
// be read or written while this mutex is held.
std::mutex& overrideLock() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& gatewayOverride() {
    static std::optional<std::string> value;
    return value;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

// why is substituted for %@, so callers and tests can look for phrases such as "must use https".
ox::ErrorRef gatewayError(const std::string& why) {
    return ox::ox_errorWithCodeDescription(WRFErrorCodeUsageEventFailed, "Usage gateway is not usable: %@", why);
}

}  // namespace

WRFAnalyticsService::WRFAnalyticsService()
    : session_(ox::URLSession::sessionWithConfiguration(ox::URLSessionConfiguration::ephemeral())),
      dateFormatter_(ox::ox_UTCDateFormatter()) {}

void WRFAnalyticsService::setUsageGatewayURLOverride(std::optional<std::string> gateway) {
    std::lock_guard guard(overrideLock());
    gatewayOverride() = std::move(gateway);
}

// An override wins even when it is empty or "none", and the lock is released before the bundle is
// read. Without a main bundle, or when the Info.plist value is missing or not a string, the
// setting is absent.
std::optional<std::string> WRFAnalyticsService::usageGatewaySetting() {
    {
        std::lock_guard guard(overrideLock());
        if (gatewayOverride()) return gatewayOverride();
    }
    auto bundle = ox::Bundle::main();
    if (!bundle) return std::nullopt;
    auto value = bundle->objectForInfoDictionaryKey(WRFUsageGatewayInfoKey);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

std::optional<ox::URL> WRFAnalyticsService::usageEndpoint(const std::optional<std::string>& gateway,
                                                          ox::ErrorRef* error) {
    // Writes the error only when the caller gave somewhere to put it, so a null error pointer is
    // allowed.
    auto fail = [&](const std::string& why) -> std::optional<ox::URL> {
        if (error) *error = gatewayError(why);
        return std::nullopt;
    };
    if (!gateway || gateway->empty())
        return fail(std::string("no gateway is configured (Info.plist key ") + WRFUsageGatewayInfoKey + ")");
    auto url = ox::URL::parse(*gateway);
    if (!url || url->host().empty()) return fail("\"" + *gateway + "\" is not an absolute URL with a host");
    if (url->scheme() != "https" && !(url->scheme() == "http" && isLoopbackHost(url->host())))
        return fail("\"" + *gateway + "\" must use https (plain http only for loopback hosts)");
    std::string host = url->host().find(':') != std::string::npos ? "[" + url->host() + "]" : url->host();
    std::string text = url->scheme() + "://" + host + (url->port() ? ":" + std::to_string(*url->port()) : "") + "/usage";
    return ox::URL(text);
}

std::string WRFAnalyticsService::deviceIdentifier() {
    // The identifier is kept in the container: read once per container, not once per event.
    static std::mutex lock;
    static std::optional<std::pair<std::filesystem::path, std::string>> cached;
    // The container path is read before the lock is taken. A different path, as when tests switch
    // containers, replaces the cached pair with a fresh read.
    const std::filesystem::path container = ox::ApplicationContainer::containerPath();
    std::lock_guard guard(lock);
    if (!cached || cached->first != container) {
        auto id = ox::Device::current().identifierForVendor();
        // Without a vendor identifier, the string of the zero UUID is cached and sent instead.
        cached.emplace(container, id ? id->string() : ox::UUID::zero().string());
    }
    return cached->second;
}

const std::string& WRFAnalyticsService::applicationVersion() {
    // Evaluated once per process. A missing bundle, or a CFBundleShortVersionString that is not a
    // string, gives an empty version, and later bundle changes are not seen.
    static const std::string version = [] {
        auto bundle = ox::Bundle::main();
        if (!bundle) return std::string();
        auto v = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
        return v && v->string() ? *v->string() : std::string();
    }();
    return version;
}

void WRFAnalyticsService::reportNotificationReceivedWithIdentifier(const ox::Value& identifier,
                                                                   WRFReportCompletion completion) {
    // The analytics event is logged only when analytics has been configured, while the gateway
    // event is sent either way.
    if (ox::Analytics::configuration()) ox::Analytics::logEvent("push_notification_received", {});
    sendEventWithIdentifier(identifier, "push_notification_received", {}, std::move(completion));
}

void WRFAnalyticsService::reportNotificationEditedWithIdentifier(const ox::Value& identifier, bool success,
                                                                 WRFReportCompletion completion) {
    // Only a successful edit is logged to analytics. The gateway event is sent for both outcomes,
    // with is_successful carrying the flag.
    if (success && ox::Analytics::configuration()) ox::Analytics::logEvent("push_notification_processed", {});
    sendEventWithIdentifier(identifier, "push_notification_edited", {{"is_successful", success}},
                            std::move(completion));
}

void WRFAnalyticsService::sendEventWithIdentifier(const ox::Value& identifier, const std::string& eventName,
                                                  const ox::Dictionary& payload, WRFReportCompletion completion) {
    // An absent setting does not equal "none", so it goes on and fails later in usageEndpoint.
    if (usageGatewaySetting() == WRFUsageGatewayNone) {
        completion(true, nullptr);
        return;
    }
    const std::string device = deviceIdentifier();
    std::string timestamp;
    {
        // The formatter is shared by every thread that reports, so formatting is serialized.
        std::lock_guard guard(formatterLock_);
        timestamp = dateFormatter_.stringFromDate(ox::Date::now());
    }
    ox::Dictionary event{
        {"event", eventName},
        {"event_id", ox::UUID().string()},
        {"device_timestamp", timestamp},
        {"ox_device_id", device},
        {"id_for_vendor", device},
        {"identifier", identifier},
        {"run_id", runID_.string()},
        {"app_identifier", WRFAppIdentifier},
        {"platform", "ios"},
        {"app_version", applicationVersion()},
    };
    // Payload keys are merged last and overwrite base fields of the same name: a payload
    // "platform" of "android" replaces "ios".
    for (const auto& [key, value] : payload) event.insert_or_assign(key, value);

    ox::ErrorRef writeError;
    auto body = ox::JSONSerialization::dataWithJSONObject(ox::Value(event), &writeError);
    // Serialization fails for values JSON cannot hold. The completion then runs on the caller's
    // thread before any request is built.
    if (!body) {
        completion(false, ox::ox_errorWithCodeUnderlyingErrorDescription(
                              WRFErrorCodeUsageEventFailed, writeError, "Failed to serialize event (%@)", ox::Value(event)));
        return;
    }
    ox::ErrorRef gatewayProblem;
    auto endpoint = usageEndpoint(usageGatewaySetting(), &gatewayProblem);
    if (!endpoint) {
        completion(false, gatewayProblem);
        return;
    }
    ox::URLRequest request(*endpoint);
    request.httpMethod = "POST";
    request.setValue("application/json", "Content-Type");
    request.setValue("application/json", "Accept");
    request.httpBody = ox::Bytes(body->begin(), body->end());
    {
        // The flag is checked and the task resumed under the same lock that invalidateAndCancel
        // takes, so no task starts after invalidation.
        std::lock_guard guard(sessionLock_);
        if (!invalidated_) {
            session_
                ->dataTask(std::move(request),
                           [completion = std::move(completion)](std::optional<ox::Bytes>, ox::HTTPURLResponseRef,
                                                                ox::ErrorRef error) {
                               // Only a transport error counts as failure. The HTTP status is not
                               // examined, so a 500 answer completes with success.
                               if (error)
                                   completion(false,
                                              ox::ox_errorWithCodeUnderlyingError(WRFErrorCodeUsageEventFailed, error));
                               else completion(true, nullptr);
                           })
                ->resume();
            return;
        }
    }
    // Reached only after invalidation. The completion receives a cancelled URL error naming the
    // endpoint, on the caller's thread.
    completion(false, ox::ox_errorWithCodeUnderlyingError(
                          WRFErrorCodeUsageEventFailed,
                          ox::makeURLError(ox::NSURLErrorCancelled, endpoint->absoluteString(),
                                           "The service is shutting down")));
}

void WRFAnalyticsService::invalidateAndCancel() {
    std::lock_guard guard(sessionLock_);
    // Because the flag is set under sessionLock_, a concurrent send either started its task before
    // this point or sees the flag.
    invalidated_ = true;
    session_->invalidateAndCancel();
}

}  // namespace wrf
