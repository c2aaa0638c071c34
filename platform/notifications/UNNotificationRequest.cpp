/*
 * Builds requests holding a snapshot: content is asserted non-null, then copied with copy(), so
 * later edits to a mutable original never reach the request.
 */
#include "platform/notifications/UNNotificationRequest.h"

#include "platform/core/Exception.h"

namespace ox {

std::shared_ptr<const UNNotificationRequest> UNNotificationRequest::requestWithIdentifier(
    std::string identifier, const std::shared_ptr<const UNNotificationContent>& content) {
    OX_PARAMETER_ASSERT(content != nullptr, "A notification request needs content");
    return std::make_shared<const UNNotificationRequest>(Key(), std::move(identifier), content->copy());
}

}  // namespace ox
