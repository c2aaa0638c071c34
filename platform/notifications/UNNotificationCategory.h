#pragma once
// Notification actions (the buttons) and categories (a named group of actions
// that content refers to by its category identifier). Options are bit sets
// with the host's values.
//
//   auto action = ox::UNNotificationAction::actionWithIdentifier("custom_action", "Show me",
//                                                                ox::UNNotificationActionOptionForeground);
//   auto category = ox::UNNotificationCategory::categoryWithIdentifier(
//       "best_attempt_category_identifier", {action}, {}, ox::UNNotificationCategoryOptionCustomDismissAction);
//
// Threading: immutable; share freely between threads.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ox {

using UNNotificationActionOptions = std::uint64_t;
inline constexpr UNNotificationActionOptions UNNotificationActionOptionNone = 0;
inline constexpr UNNotificationActionOptions UNNotificationActionOptionAuthenticationRequired = 1 << 0;
inline constexpr UNNotificationActionOptions UNNotificationActionOptionDestructive = 1 << 1;
inline constexpr UNNotificationActionOptions UNNotificationActionOptionForeground = 1 << 2;  // opens the application

using UNNotificationCategoryOptions = std::uint64_t;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionNone = 0;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionCustomDismissAction = 1 << 0;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionAllowInCarPlay = 1 << 1;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionHiddenPreviewsShowTitle = 1 << 2;
inline constexpr UNNotificationCategoryOptions UNNotificationCategoryOptionHiddenPreviewsShowSubtitle = 1 << 3;

class UNNotificationAction {
    struct Key {
        explicit Key() = default;
    };

public:
    static std::shared_ptr<const UNNotificationAction> actionWithIdentifier(std::string identifier, std::string title,
                                                                            UNNotificationActionOptions options);

    const std::string& identifier() const { return identifier_; }
    const std::string& title() const { return title_; }
    UNNotificationActionOptions options() const { return options_; }
    std::string description() const;

    friend bool operator==(const UNNotificationAction& a, const UNNotificationAction& b) {
        return a.identifier_ == b.identifier_ && a.title_ == b.title_ && a.options_ == b.options_;
    }

    UNNotificationAction(Key, std::string identifier, std::string title, UNNotificationActionOptions options)
        : identifier_(std::move(identifier)), title_(std::move(title)), options_(options) {}

private:
    std::string identifier_, title_;
    UNNotificationActionOptions options_;
};

class UNNotificationCategory {
    struct Key {
        explicit Key() = default;
    };

public:
    // Null actions are a programming error.
    static std::shared_ptr<const UNNotificationCategory> categoryWithIdentifier(
        std::string identifier, std::vector<std::shared_ptr<const UNNotificationAction>> actions,
        std::vector<std::string> intentIdentifiers, UNNotificationCategoryOptions options);

    const std::string& identifier() const { return identifier_; }
    const std::vector<std::shared_ptr<const UNNotificationAction>>& actions() const { return actions_; }
    const std::vector<std::string>& intentIdentifiers() const { return intentIdentifiers_; }
    UNNotificationCategoryOptions options() const { return options_; }
    std::string description() const;

    // Field-by-field; actions compare by value.
    friend bool operator==(const UNNotificationCategory& a, const UNNotificationCategory& b);

    UNNotificationCategory(Key, std::string identifier, std::vector<std::shared_ptr<const UNNotificationAction>> actions,
                           std::vector<std::string> intentIdentifiers, UNNotificationCategoryOptions options)
        : identifier_(std::move(identifier)), actions_(std::move(actions)),
          intentIdentifiers_(std::move(intentIdentifiers)), options_(options) {}

private:
    std::string identifier_;
    std::vector<std::shared_ptr<const UNNotificationAction>> actions_;
    std::vector<std::string> intentIdentifiers_;
    UNNotificationCategoryOptions options_;
};

// Content names its category by identifier, so a set of categories holds at
// most one category per identifier (inserting a second one with a taken
// identifier leaves the first in place, as std::set does).
struct UNNotificationCategoryIdentifierLess {
    bool operator()(const std::shared_ptr<const UNNotificationCategory>& a,
                    const std::shared_ptr<const UNNotificationCategory>& b) const;
};
using UNNotificationCategorySet =
    std::set<std::shared_ptr<const UNNotificationCategory>, UNNotificationCategoryIdentifierLess>;

}  // namespace ox
