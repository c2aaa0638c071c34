/*
 * Implements the base extension: after checking both arguments it calls the handler once,
 * synchronously, with the request's own content pointer, so the expiry hook has nothing pending.
 */
#include "platform/notifications/UNNotificationServiceExtension.h"

#include "platform/core/Exception.h"

namespace ox {

void UNNotificationServiceExtension::didReceiveNotificationRequest(std::shared_ptr<const UNNotificationRequest> request,
                                                                   UNNotificationContentHandler contentHandler) {
    OX_PARAMETER_ASSERT(request != nullptr, "A request is required");
    OX_PARAMETER_ASSERT(contentHandler != nullptr, "A content handler is required");
    contentHandler(request->content());
}

void UNNotificationServiceExtension::serviceExtensionTimeWillExpire() {}

}  // namespace ox
