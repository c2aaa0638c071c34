#pragma once
// Base class of a notification service extension: the host hands it each
// incoming remote notification request before showing it, and the extension
// answers once per request through the content handler with the content to
// show. When the time granted for a request is about to run out, the host calls
// serviceExtensionTimeWillExpire(), and the extension should answer at once
// with the best content it has. The base answers with the request's content
// unchanged and has nothing pending at expiry; extensions override both.
//
//   class MyService : public ox::UNNotificationServiceExtension {
//       void didReceiveNotificationRequest(std::shared_ptr<const ox::UNNotificationRequest> request,
//                                          ox::UNNotificationContentHandler handler) override {
//           auto content = request->content()->mutableCopy();
//           content->setTitle("Edited");
//           handler(content);
//       }
//   };
//
// Threading: the host may call either entry on any thread; the handler may be
// called from any thread.

#include <functional>
#include <memory>

#include "platform/notifications/UNNotificationContent.h"
#include "platform/notifications/UNNotificationRequest.h"

namespace ox {

using UNNotificationContentHandler = std::function<void(std::shared_ptr<const UNNotificationContent>)>;

class UNNotificationServiceExtension {
public:
    UNNotificationServiceExtension() = default;
    virtual ~UNNotificationServiceExtension() = default;
    UNNotificationServiceExtension(const UNNotificationServiceExtension&) = delete;
    UNNotificationServiceExtension& operator=(const UNNotificationServiceExtension&) = delete;

    // A null request or handler is a programming error.
    virtual void didReceiveNotificationRequest(std::shared_ptr<const UNNotificationRequest> request,
                                               UNNotificationContentHandler contentHandler);
    virtual void serviceExtensionTimeWillExpire();
};

}  // namespace ox
