/*
 * Implements the out-of-line parts of notification content: snapshots and editable copies built
 * from a copy of Fields, a textual description, value equality, and the two setters that reject
 * null. Copies duplicate the strings and the attachment pointer list but share the userInfo
 * dictionary and each attachment object.
 */
#include "platform/notifications/UNNotificationContent.h"

#include <algorithm>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

// Built with new because the Fields constructor is protected and so out of reach of
// std::make_shared; the result is a plain UNNotificationContent even when called on mutable
// content.
std::shared_ptr<const UNNotificationContent> UNNotificationContent::copy() const {
    return std::shared_ptr<const UNNotificationContent>(new UNNotificationContent(fields_));
}

std::shared_ptr<UNMutableNotificationContent> UNNotificationContent::mutableCopy() const {
    return std::shared_ptr<UNMutableNotificationContent>(new UNMutableNotificationContent(fields_));
}

std::string UNNotificationContent::description() const {
    std::string attachments;
    for (const auto& a : fields_.attachments) {
        if (!attachments.empty()) attachments += ", ";
        // Joined with ", ", so two attachments give "(A, B)" and none gives "()".
        attachments += a->description();
    }
    return stringWithFormat(
        "<UNNotificationContent title: %s, subtitle: %s, body: %s, categoryIdentifier: %s, userInfo: %@, "
        "attachments: (%s)>",
        fields_.title, fields_.subtitle, fields_.body, fields_.categoryIdentifier, Value(*fields_.userInfo), attachments);
}

bool operator==(const UNNotificationContent& a, const UNNotificationContent& b) {
    const auto& x = a.fields_;
    const auto& y = b.fields_;
    return x.title == y.title && x.subtitle == y.subtitle && x.body == y.body &&
           x.categoryIdentifier == y.categoryIdentifier &&
           (x.userInfo == y.userInfo || *x.userInfo == *y.userInfo) &&
           std::equal(x.attachments.begin(), x.attachments.end(), y.attachments.begin(), y.attachments.end(),
                      [](const auto& p, const auto& q) { return *p == *q; });
}

void UNMutableNotificationContent::setUserInfo(std::shared_ptr<const Dictionary> userInfo) {
    OX_PARAMETER_ASSERT(userInfo != nullptr, "A user info dictionary is required");
    fields_.userInfo = std::move(userInfo);
}

void UNMutableNotificationContent::setAttachments(std::vector<std::shared_ptr<const UNNotificationAttachment>> attachments) {
    for (const auto& a : attachments) OX_PARAMETER_ASSERT(a != nullptr, "Attachments must not hold null entries");
    fields_.attachments = std::move(attachments);
}

}  // namespace ox
