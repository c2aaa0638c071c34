/*
 * Implements the process-wide center and its mutex-guarded category set: writes swap a whole new
 * set in and reads copy the whole set out, both under the lock.
 */
#include "platform/notifications/UNUserNotificationCenter.h"

#include "platform/core/Exception.h"

namespace ox {

std::shared_ptr<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
    // A function-local static is built once, even under concurrent first calls.
    static const auto center = std::make_shared<UNUserNotificationCenter>();
    return center;
}

void UNUserNotificationCenter::setNotificationCategories(UNNotificationCategorySet categories) {
    OX_PARAMETER_ASSERT(!categories.contains(nullptr), "Notification categories must not hold null entries");
    std::lock_guard lock(mutex_);
    categories_.swap(categories);
}

UNNotificationCategorySet UNUserNotificationCenter::getNotificationCategories() const {
    std::lock_guard lock(mutex_);
    return categories_;
}

}  // namespace ox
