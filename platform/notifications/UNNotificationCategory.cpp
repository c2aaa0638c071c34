/*
 * Factories for immutable actions and categories, their descriptions, value equality and the
 * identifier ordering used for sets of categories. Categories share their actions through shared
 * pointers. Equality compares those actions by value, so categories built from separate but equal
 * action objects are equal. The category factory checks for null action entries up front;
 * description and operator== dereference every action.
 */
#include "platform/notifications/UNNotificationCategory.h"

#include <algorithm>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

std::shared_ptr<const UNNotificationAction> UNNotificationAction::actionWithIdentifier(std::string identifier,
                                                                                       std::string title,
                                                                                       UNNotificationActionOptions options) {
    // No checks are made on the identifier or the title; any strings are accepted.
    return std::make_shared<const UNNotificationAction>(Key(), std::move(identifier), std::move(title), options);
}

std::string UNNotificationAction::description() const {
    return stringWithFormat("<UNNotificationAction identifier: %s, title: %s, options: %llu>", identifier_, title_,
                            static_cast<unsigned long long>(options_));
}

std::shared_ptr<const UNNotificationCategory> UNNotificationCategory::categoryWithIdentifier(
    std::string identifier, std::vector<std::shared_ptr<const UNNotificationAction>> actions,
    std::vector<std::string> intentIdentifiers, UNNotificationCategoryOptions options) {
    // Every entry is checked before the category is built.
    for (const auto& a : actions) OX_PARAMETER_ASSERT(a != nullptr, "Category actions must not hold null entries");
    return std::make_shared<const UNNotificationCategory>(Key(), std::move(identifier), std::move(actions),
                                                          std::move(intentIdentifiers), options);
}

std::string UNNotificationCategory::description() const {
    std::string actions, intents;
    // Separators go only between entries, giving "a, b"; an empty list prints as "()".
    for (const auto& a : actions_) actions += (actions.empty() ? "" : ", ") + a->description();
    for (const auto& i : intentIdentifiers_) intents += (intents.empty() ? "" : ", ") + i;
    return stringWithFormat("<UNNotificationCategory identifier: %s, actions: (%s), intentIdentifiers: (%s), options: %llu>",
                            identifier_, actions, intents, static_cast<unsigned long long>(options_));
}

bool operator==(const UNNotificationCategory& a, const UNNotificationCategory& b) {
    // The four-iterator std::equal also compares lengths, and order matters, so an extra or
    // reordered action makes categories differ.
    return a.identifier_ == b.identifier_ && a.intentIdentifiers_ == b.intentIdentifiers_ && a.options_ == b.options_ &&
           std::equal(a.actions_.begin(), a.actions_.end(), b.actions_.begin(), b.actions_.end(),
                      [](const auto& p, const auto& q) { return *p == *q; });
}

bool UNNotificationCategoryIdentifierLess::operator()(const std::shared_ptr<const UNNotificationCategory>& a,
                                                      const std::shared_ptr<const UNNotificationCategory>& b) const {
    // Null sorts first so that a stray null cannot crash the set before the center rejects it.
    if (!a || !b) return !a && b;
    // Ordering uses the identifier alone, so in an ordered set with this comparator a second
    // category with the same identifier counts as equivalent and is not inserted.
    return a->identifier() < b->identifier();
}

}  // namespace ox
