#pragma once
// Reports the two usage events of a notification request, "received" and
// "edited", to the analytics service and, as one JSON object per event, by
// HTTPS POST to the usage gateway's "/usage" path.
//
// The gateway is a setting: the main bundle's Info.plist value
// "WRFUsageGatewayURL" (scheme, host and port; the path "/usage" is added), or
// a process-wide override (setUsageGatewayURLOverride, e.g. from the command
// line). It must be https; plain http is accepted only for loopback hosts,
// for local testing. A missing or unusable setting completes the report at
// once with an error and sends nothing. The setting "none"
// (WRFUsageGatewayNone) turns gateway reporting off: the analytics event is
// still logged, and the report completes at once with success.
//
//   auto service = std::make_shared<wrf::WRFAnalyticsService>();
//   service->reportNotificationReceivedWithIdentifier("42", [](bool ok, ox::ErrorRef error) { … });
//
// Threading: any thread. Completions run on the session's callback queue,
// except for failures found before a request is made (no usable gateway, an
// event that cannot be written as JSON) and reports with the gateway off, whose
// completion runs on the caller's thread before the call returns.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/locale/DateFormatter.h"
#include "platform/net/URLSession.h"

namespace wrf {

using WRFReportCompletion = std::function<void(bool success, ox::ErrorRef error)>;

inline constexpr const char* WRFUsageGatewayInfoKey = "WRFUsageGatewayURL";
inline constexpr const char* WRFUsageGatewayNone = "none";
inline constexpr const char* WRFAppIdentifier = "com.orrimax.Veldra-Wrenfall";

class WRFAnalyticsService {
public:
    WRFAnalyticsService();

    void reportNotificationReceivedWithIdentifier(const ox::Value& identifier, WRFReportCompletion completion);
    void reportNotificationEditedWithIdentifier(const ox::Value& identifier, bool success,
                                                WRFReportCompletion completion);
    void sendEventWithIdentifier(const ox::Value& identifier, const std::string& eventName,
                                 const ox::Dictionary& payload, WRFReportCompletion completion);

    const ox::URLSessionRef& session() const { return session_; }
    // Cancels every event in flight; later events complete at once with NSURLErrorCancelled.
    void invalidateAndCancel();
    const ox::DateFormatter& dateFormatter() const { return dateFormatter_; }
    const ox::UUID& runID() const { return runID_; }

    // The POST target for a gateway setting, or absent with *error saying why.
    static std::optional<ox::URL> usageEndpoint(const std::optional<std::string>& gateway, ox::ErrorRef* error);
    // Replaces the Info.plist setting for this process (absent: back to Info.plist).
    static void setUsageGatewayURLOverride(std::optional<std::string> gateway);
    static std::optional<std::string> usageGatewaySetting();

    // The values sent with every event: the device identifier is read once
    // per container, the version once per process.
    static std::string deviceIdentifier();
    static const std::string& applicationVersion();

private:
    ox::URLSessionRef session_;
    std::mutex sessionLock_;  // no task starts once invalidated_ is set
    bool invalidated_ = false;
    ox::DateFormatter dateFormatter_;
    mutable std::mutex formatterLock_;
    ox::UUID runID_;
};

}  // namespace wrf
