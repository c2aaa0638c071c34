#pragma once
// The content of a notification as the host shows it: title, subtitle, body,
// category identifier, the payload (user info) and media attachments.
// UNNotificationContent is immutable; UNMutableNotificationContent adds the
// setters. As with the host's types, copy() gives an immutable snapshot and
// mutableCopy() an independent editable one; copies never share later edits
// (attachments are immutable, so copies share them safely).
//
//   auto content = std::make_shared<ox::UNMutableNotificationContent>();
//   content->setTitle("Hello");
//   content->setUserInfo(ox::Dictionary{{"notification_id", "42"}});
//   std::shared_ptr<const ox::UNNotificationContent> snapshot = content->copy();
//   auto edited = snapshot->mutableCopy();  // edits here leave snapshot alone
//
// Threading: immutable content may be read from any thread. Mutable content is
// not synchronised: one thread at a time may touch it.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/notifications/UNNotificationAttachment.h"

namespace ox {

class UNMutableNotificationContent;

class UNNotificationContent {
public:
    virtual ~UNNotificationContent() = default;
    // Copies go through copy() / mutableCopy(), so a mutable object is never sliced.
    UNNotificationContent(const UNNotificationContent&) = delete;
    UNNotificationContent& operator=(const UNNotificationContent&) = delete;

    const std::string& title() const { return fields_.title; }
    const std::string& subtitle() const { return fields_.subtitle; }
    const std::string& body() const { return fields_.body; }
    const std::string& categoryIdentifier() const { return fields_.categoryIdentifier; }
    const Dictionary& userInfo() const { return *fields_.userInfo; }
    // The same dictionary as held: copies of the content share it rather than copy it.
    const std::shared_ptr<const Dictionary>& sharedUserInfo() const { return fields_.userInfo; }
    const std::vector<std::shared_ptr<const UNNotificationAttachment>>& attachments() const {
        return fields_.attachments;
    }

    std::shared_ptr<const UNNotificationContent> copy() const;
    std::shared_ptr<UNMutableNotificationContent> mutableCopy() const;

    // "<UNNotificationContent title: …, subtitle: …, body: …, categoryIdentifier: …, userInfo: …, attachments: (…)>"
    std::string description() const;

    // Field-by-field; attachments compare by value. Mutable and immutable content compare alike.
    friend bool operator==(const UNNotificationContent& a, const UNNotificationContent& b);

protected:
    struct Fields {
        std::string title, subtitle, body, categoryIdentifier;
        // Immutable once set and shared between copies: a payload may be large.
        std::shared_ptr<const Dictionary> userInfo = std::make_shared<const Dictionary>();
        std::vector<std::shared_ptr<const UNNotificationAttachment>> attachments;
    };
    UNNotificationContent() = default;
    explicit UNNotificationContent(Fields fields) : fields_(std::move(fields)) {}

    Fields fields_;
};

class UNMutableNotificationContent : public UNNotificationContent {
public:
    UNMutableNotificationContent() = default;  // every field empty

    void setTitle(std::string title) { fields_.title = std::move(title); }
    void setSubtitle(std::string subtitle) { fields_.subtitle = std::move(subtitle); }
    void setBody(std::string body) { fields_.body = std::move(body); }
    void setCategoryIdentifier(std::string identifier) { fields_.categoryIdentifier = std::move(identifier); }
    void setUserInfo(Dictionary userInfo) { fields_.userInfo = std::make_shared<const Dictionary>(std::move(userInfo)); }
    // Null is a programming error.
    void setUserInfo(std::shared_ptr<const Dictionary> userInfo);
    // Null entries are a programming error.
    void setAttachments(std::vector<std::shared_ptr<const UNNotificationAttachment>> attachments);

private:
    friend class UNNotificationContent;
    explicit UNMutableNotificationContent(Fields fields) : UNNotificationContent(std::move(fields)) {}
};

}  // namespace ox
