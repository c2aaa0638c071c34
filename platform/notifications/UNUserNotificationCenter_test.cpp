/*
 * Tests that setting categories replaces the whole set, that a set keeps one category per
 * identifier, and that readers of the shared center see only whole sets under concurrent writes.
 */
#include "platform/notifications/UNUserNotificationCenter.h"

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/Exception.h"

namespace ox {
namespace {

// Each category made here has one "custom_action" Foreground action and the CustomDismissAction
// option; only the identifier and the action title vary.
std::shared_ptr<const UNNotificationCategory> category(const std::string& identifier, const std::string& title = "Show me") {
    return UNNotificationCategory::categoryWithIdentifier(
        identifier, {UNNotificationAction::actionWithIdentifier("custom_action", title, UNNotificationActionOptionForeground)},
        {}, UNNotificationCategoryOptionCustomDismissAction);
}

TEST(UserNotificationCenter, SettingCategoriesReplacesTheWholeSet) {
    UNUserNotificationCenter center;
    EXPECT_TRUE(center.getNotificationCategories().empty());

    center.setNotificationCategories({category("a"), category("b")});
    center.setNotificationCategories({category("c")});
    auto registered = center.getNotificationCategories();
    ASSERT_EQ(registered.size(), 1u);
    const auto& only = **registered.begin();
    EXPECT_EQ(only, *category("c"));
    // 1 is CustomDismissAction (1 << 0) and 4 below is Foreground (1 << 2).
    EXPECT_EQ(only.options(), 1u);
    ASSERT_EQ(only.actions().size(), 1u);
    EXPECT_EQ(only.actions()[0]->identifier(), "custom_action");
    EXPECT_EQ(only.actions()[0]->options(), 4u);

    center.setNotificationCategories({});
    EXPECT_TRUE(center.getNotificationCategories().empty());
    EXPECT_THROW(center.setNotificationCategories({nullptr}), Exception);
}

TEST(UserNotificationCenter, ASetHoldsOneCategoryPerIdentifier) {
    // Both "same" categories compare equal by identifier, so the first one inserted stays and the
    // second is dropped.
    UNNotificationCategorySet set{category("same", "first"), category("same", "second"), category("other")};
    ASSERT_EQ(set.size(), 2u);
    auto same = std::find_if(set.begin(), set.end(), [](const auto& c) { return c->identifier() == "same"; });
    ASSERT_NE(same, set.end());
    EXPECT_EQ((*same)->actions()[0]->title(), "first");
}

TEST(UserNotificationCenter, CurrentCenterIsSharedAndReadersSeeWholeSets) {
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    EXPECT_EQ(center, UNUserNotificationCenter::currentNotificationCenter());

    const UNNotificationCategorySet small{category("x")};
    const UNNotificationCategorySet large{category("p"), category("q"), category("r")};
    // A count of three lets both writers and the reader start together.
    std::latch start(3);
    std::vector<std::jthread> threads;
    for (const auto* set : {&small, &large}) {
        threads.emplace_back([&, set] {
            start.arrive_and_wait();
            for (int i = 0; i < 500; ++i) center->setNotificationCategories(*set);
        });
    }
    bool onlyWholeSets = true;
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 500; ++i) {
            auto seen = center->getNotificationCategories();
            // Sizes 1 and 3 are the two sets written and 0 an empty set; any other size would be a
            // mix of both.
            if (seen.size() != 0 && seen.size() != 1 && seen.size() != 3) onlyWholeSets = false;
        }
    });
    // Clearing the jthreads joins them, so onlyWholeSets is read only after the reader is done.
    threads.clear();
    EXPECT_TRUE(onlyWholeSets);
    // The current center lives for the whole process, so it is emptied for later tests.
    center->setNotificationCategories({});
}

}  // namespace
}  // namespace ox
