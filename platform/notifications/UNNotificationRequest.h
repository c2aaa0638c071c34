#pragma once
// A notification request as the host hands it to a service extension: an
// identifier and the content. The request keeps an immutable snapshot of the
// content it was made with, so later edits to a mutable original do not reach it.
//
//   auto content = std::make_shared<ox::UNMutableNotificationContent>();
//   content->setBody("Hi");
//   auto request = ox::UNNotificationRequest::requestWithIdentifier("r1", content);
//
// Threading: immutable; share freely between threads.

#include <memory>
#include <string>

#include "platform/notifications/UNNotificationContent.h"

namespace ox {

class UNNotificationRequest {
    struct Key {
        explicit Key() = default;
    };

public:
    // A null content is a programming error.
    static std::shared_ptr<const UNNotificationRequest> requestWithIdentifier(
        std::string identifier, const std::shared_ptr<const UNNotificationContent>& content);

    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<const UNNotificationContent>& content() const { return content_; }

    UNNotificationRequest(Key, std::string identifier, std::shared_ptr<const UNNotificationContent> content)
        : identifier_(std::move(identifier)), content_(std::move(content)) {}

private:
    std::string identifier_;
    std::shared_ptr<const UNNotificationContent> content_;
};

}  // namespace ox
