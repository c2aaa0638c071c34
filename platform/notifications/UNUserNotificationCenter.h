#pragma once
// The application's registration with the notification host: here, the set of
// notification categories the host knows for the application. Setting the
// categories replaces the whole set; reading returns what was last set.
//
//   auto center = ox::UNUserNotificationCenter::currentNotificationCenter();
//   center->setNotificationCategories({category});
//   ox::UNNotificationCategorySet registered = center->getNotificationCategories();
//
// Threading: every operation is safe from any thread; a reader sees either the
// whole old set or the whole new one.

#include <memory>
#include <mutex>

#include "platform/notifications/UNNotificationCategory.h"

namespace ox {

class UNUserNotificationCenter {
public:
    // The process's center, made on first use and kept for the life of the process.
    static std::shared_ptr<UNUserNotificationCenter> currentNotificationCenter();

    // A center of its own, apart from the current one (for hosts and tests).
    UNUserNotificationCenter() = default;
    UNUserNotificationCenter(const UNUserNotificationCenter&) = delete;
    UNUserNotificationCenter& operator=(const UNUserNotificationCenter&) = delete;

    // A null entry is a programming error.
    void setNotificationCategories(UNNotificationCategorySet categories);
    UNNotificationCategorySet getNotificationCategories() const;

private:
    mutable std::mutex mutex_;
    UNNotificationCategorySet categories_;
};

}  // namespace ox
