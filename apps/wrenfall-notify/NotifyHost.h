#pragma once
// The phone's notification host, as far as wrenfall-notify plays it: turns an
// push-service-style push payload into a notification request (title, subtitle and
// body from aps.alert, the category from aps.category, the whole payload as
// user info), hands it to a service extension, waits on the main run loop for
// the content handler, sends the expiry notice when the granted time runs out,
// and describes what was delivered, as text or as one JSON object.
//
//   auto payload = wrfnotify::parsePayload("push.json", text, &problem);
//   wrfnotify::NotifyHost host(wrf::WRFNotificationService::make(), std::chrono::seconds(30));
//   wrfnotify::Delivery delivery = host.run(*payload);
//   std::cout << wrfnotify::describeText(*payload, delivery);
//
// Threading: a host is used on the main thread (it runs the main run loop);
// the content handlers it passes may be called from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"
#include "platform/notifications/UNNotificationContent.h"
#include "platform/notifications/UNNotificationRequest.h"
#include "platform/notifications/UNNotificationServiceExtension.h"

namespace wrfnotify {
class Trace;
}

namespace wrfnotify {

struct Payload {
    std::string source;  // file name, or "-" for standard input
    ox::Dictionary dictionary;
    std::size_t size = 0;  // bytes of the text it was read from, as the push service counts them
};

// Absent, with *problem saying why, when the text is no JSON or no JSON object.
std::optional<Payload> parsePayload(std::string source, std::string_view text, std::string* problem);

// The request the host builds for a payload. A payload without "aps", or with
// fields of other types than the host reads, gives empty texts.
std::shared_ptr<const ox::UNNotificationRequest> makeRequest(const ox::Dictionary& payload);

struct Delivery {
    // Null when nothing was delivered, not even after the expiry notice.
    std::shared_ptr<const ox::UNNotificationContent> content;
    bool byExpiry = false;
    bool asSent = false;  // shown as sent, without the extension (the phone would not run it)
};

class NotifyHost {
public:
    NotifyHost(std::shared_ptr<ox::UNNotificationServiceExtension> service, std::chrono::duration<double> expireAfter);

    // Hands the payload's request to the service and returns its delivery: the
    // normal one, or the one the expiry notice brings once the granted time
    // has passed.
    Delivery run(const Payload& payload);
    // The payload's own content, as the phone shows a push it does not hand to the extension.
    Delivery showAsSent(const Payload& payload);

    // Requests whose content handler was called more than once so far, with
    // the number of calls ("source: N"), in the order they were run.
    std::vector<std::string> repeatedDeliveries() const;

    // Records each request's hand-over, expiry notice and delivery from now on.
    void setTrace(std::shared_ptr<Trace> trace) { trace_ = std::move(trace); }

    // Lets go of the service (its late completions then find it gone).
    void releaseService() { service_.reset(); }

private:
    struct Slot;
    // Only requests delivered more than once are remembered past their run,
    // so a host keeps no memory per request.
    struct Repeats {
        mutable std::mutex mutex;
        std::map<std::uint64_t, std::pair<std::string, int>> calls;  // by run order
    };

    std::shared_ptr<ox::UNNotificationServiceExtension> service_;
    std::chrono::duration<double> expireAfter_;
    std::shared_ptr<Repeats> repeats_ = std::make_shared<Repeats>();
    std::uint64_t runs_ = 0;
    std::shared_ptr<Trace> trace_;
};

// The text with what a terminal would act on made visible: newline, return
// and tab as \n, \r, \t, other C0 controls and DEL as \xHH, C1 controls as
// \u00HH, the invisible characters that reorder or split a line (direction
// marks U+061C, U+200E, U+200F, embeddings and overrides U+202A..U+202E,
// isolates U+2066..U+2069, line and paragraph separators U+2028, U+2029) as
// \uHHHH, and the backslash doubled so the escapes stay unambiguous.
std::string escapeForTerminal(std::string_view text);

// Readable text (every remote text escaped): a heading naming the input and the path that delivered it,
// then one line per field and one per attachment.
std::string describeText(const Payload& payload, const Delivery& delivery);

// One JSON object on one line:
// {"input", "delivered_by": "normal"|"expiry"|"as_sent", "title", "subtitle", "body",
//  "category_identifier", "user_info", "attachments": [{"identifier", "path", "type", "size"}]}
std::string describeJSON(const Payload& payload, const Delivery& delivery);
ox::Value deliveryValue(const Payload& payload, const Delivery& delivery);

}  // namespace wrfnotify
