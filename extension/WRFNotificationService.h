#pragma once
// The notification service extension. For every incoming request it reads the
// notification identifier ("notification_id", else "_lpn"), reports
// "received", downloads the media named by "asset_url" (else "LP_URL") and
// fetches the localization document named by "localization_url" in parallel,
// joins the three, rewrites the content when both fetches succeeded (localized
// title, subtitle and body, the attachment, the "best_attempt_category_identifier"
// category with its one "custom_action" button), reports "edited", and only
// then hands the content to the host. The expiry notice delivers the best
// content assembled so far.
//
// Each request keeps its own state (content handler, best-attempt content,
// dispatch group), so requests that overlap on one instance never mix, and each
// request's content handler is called exactly once: whichever of the normal
// path and the expiry notice comes first delivers a snapshot of the content,
// and the other finds the request delivered and does nothing.
//
//   auto service = wrf::WRFNotificationService::make();
//   service->didReceiveNotificationRequest(request, [](auto content) { show(content); });
//   // later, if time runs out:
//   service->serviceExtensionTimeWillExpire();
//
// Before the process ends, invalidateAndWait() stops the service taking new
// requests, cancels whatever network work still runs (a request the expiry
// notice already delivered keeps running otherwise) and waits, bounded, until
// every task and completion has finished, so nothing is left to touch
// process-wide state while it is torn down.
//
// A step observer (setStepObserver) is told when each request's reports and
// fetches start and end, and what came of them; a host draws the request's
// timeline from it.
//
// Threading: the host may call both entries on any threads. The tasks and the
// join step run on the global concurrent queue, network completions on the
// request's URL session queue; the content handler runs on one of those, or on
// the caller's thread for a payload without identifier and for the expiry notice.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/WRFAnalyticsService.h"
#include "kit/logging/OXLoggerTarget.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/UNNotificationServiceExtension.h"

namespace wrf {

inline constexpr const char* WRFCategoryIdentifier = "best_attempt_category_identifier";
inline constexpr const char* WRFActionIdentifier = "custom_action";
inline constexpr const char* WRFActionTitleKey = "Show me";
inline constexpr const char* WRFAttachmentIdentifier = "push_content";

// One step of a request as it starts and as it ends, for a timeline of the
// request (wrenfall-notify --trace). On its end, `details` says what came of
// it: "status" and "bytes" of a fetch, "sent" of a report, "success" of the
// edit, "error" when it failed.
struct WRFRequestStep {
    enum class Kind { receivedReport, download, localization, editedReport };
    std::string request;  // the request's identifier
    Kind kind;
    bool ended = false;
    ox::Dictionary details;
};
// Called on whichever thread the step starts or ends on.
using WRFStepObserver = std::function<void(const WRFRequestStep&)>;

class WRFNotificationService : public ox::UNNotificationServiceExtension,
                               public std::enable_shared_from_this<WRFNotificationService> {
    struct Passkey {};

public:
    // The service must be shared-owned: its tasks reach it through weak references.
    static std::shared_ptr<WRFNotificationService> make();
    explicit WRFNotificationService(Passkey);
    ~WRFNotificationService() override;

    void didReceiveNotificationRequest(std::shared_ptr<const ox::UNNotificationRequest> request,
                                       ox::UNNotificationContentHandler contentHandler) override;
    // Delivers every request not yet delivered, each with its content as it is now.
    void serviceExtensionTimeWillExpire() override;

    // Refuses further requests (each is delivered unchanged at once), cancels
    // every transfer in flight and waits until all tasks, join steps and
    // reports have finished. False when the deadline passed first.
    bool invalidateAndWait(std::chrono::steady_clock::time_point deadline);

    // Told of every step of the requests received from now on.
    void setStepObserver(WRFStepObserver observer);

    // "image/jpeg" -> "jpg", "image/gif" -> "gif", "image/png" -> "png", anything else -> "".
    static std::string extensionFromFileType(const std::optional<std::string>& fileType);

    // The most recent request's handler and content (absent before the first request).
    ox::UNNotificationContentHandler contentHandler() const;
    std::shared_ptr<ox::UNMutableNotificationContent> bestAttemptContent() const;
    const ox::DispatchQueueRef& queue() const { return queue_; }
    // The most recent request's group.
    ox::DispatchGroupRef group() const;
    const std::shared_ptr<WRFAnalyticsService>& analyticsService() const { return analyticsService_; }

    struct Request;
    struct WorkingRecord;
    // Counts working records alive; each takes a mark and gives it back when destroyed.
    struct InFlight {
        std::mutex lock;
        std::condition_variable idle;
        int count = 0;
        bool invalidated = false;
        std::list<std::weak_ptr<WorkingRecord>> records;
    };

private:
    void deliver(const std::shared_ptr<Request>& request);
    void join(const std::shared_ptr<Request>& request, const std::shared_ptr<WorkingRecord>& record);

    std::shared_ptr<WRFAnalyticsService> analyticsService_;
    // Unregistered with the service, so services made one after another in a
    // process do not leave their targets behind in the shared logger.
    std::shared_ptr<ox::OXLoggerTarget> crashReporterTarget_;
    ox::DispatchQueueRef queue_;
    mutable std::mutex lock_;
    std::list<std::shared_ptr<Request>> pending_;  // received, not yet delivered
    std::shared_ptr<Request> latest_;
    WRFStepObserver stepObserver_;  // guarded by lock_
    std::shared_ptr<InFlight> inFlight_ = std::make_shared<InFlight>();
};

}  // namespace wrf
