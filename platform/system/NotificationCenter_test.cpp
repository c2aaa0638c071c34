/*
 * Tests the notification center. It covers name filtering and registration order, and ending
 * observations by cancel, by destruction and by move-assignment. It also covers adding, cancelling
 * and posting from inside observers, and when cancel waits across threads. It checks that
 * Application events are posted on the default center after the application state has changed.
 */
#include "platform/system/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Application.h"

namespace ox {
namespace {

TEST(NotificationCenterTest, DeliversByNameInRegistrationOrderWithUserInfo) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto a = center.addObserver("A", [&](const Notification& n) {
        calls.push_back("a:" + n.name + ":" + n.userInfo.at("k").description());
    });
    auto any = center.addObserver(std::nullopt, [&](const Notification& n) { calls.push_back("any:" + n.name); });
    auto b = center.addObserver("B", [&](const Notification& n) { calls.push_back("b:" + n.name); });
    center.post("A", Dictionary{{"k", 1}});
    center.post("B", Dictionary{{"k", 2}});
    center.post("C");
    // Registration order decides within each post: for A, the named observer a precedes any; for
    // B, any precedes b because any was added first; C reaches only any.
    EXPECT_EQ(calls, (std::vector<std::string>{"a:A:1", "any:A", "any:B", "b:B", "any:C"}));
}

TEST(NotificationCenterTest, CancelledOrDestroyedTokensStopDelivery) {
    NotificationCenter center;
    int kept = 0, cancelled = 0, destroyed = 0;
    auto keep = center.addObserver("N", [&](const Notification&) { ++kept; });
    auto cancel = center.addObserver("N", [&](const Notification&) { ++cancelled; });
    { auto gone = center.addObserver("N", [&](const Notification&) { ++destroyed; }); }
    cancel.cancel();
    center.post("N");
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(destroyed, 0);

    // Moving a token over another ends the overwritten observation.
    keep = center.addObserver("N", [&](const Notification&) { kept += 10; });
    // Only the new observer runs, so kept goes from 1 to 11 and not 12; the move-assignment
    // cancelled the old observation.
    center.post("N");
    EXPECT_EQ(kept, 11);
}

TEST(NotificationCenterTest, ObserversMayCancelAddAndPostDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::Token second, late;
    auto first = center.addObserver("N", [&](const Notification&) {
        calls.push_back("first");
        second.cancel();  // later in this post: not called
        late = center.addObserver("N", [&](const Notification&) { calls.push_back("late"); });
        center.post("Inner");
    });
    second = center.addObserver("N", [&](const Notification&) { calls.push_back("second"); });
    auto inner = center.addObserver("Inner", [&](const Notification&) { calls.push_back("inner"); });
    auto self = center.addObserver("Self", [&](const Notification&) { calls.push_back("self"); });
    // An observer that ends its own observation.
    NotificationCenter::Token* selfToken = &self;
    // Both Self observers run in registration order. The first post calls self, then canceller
    // ends it. In the second post self is skipped, and canceller's cancel finds an empty token and
    // does nothing.
    auto canceller = center.addObserver("Self", [&](const Notification&) { selfToken->cancel(); });
    center.post("N");
    // second was cancelled before its turn, late was added after the targets were copied, and the
    // nested post reached inner.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "inner"}));
    center.post("Self");
    center.post("Self");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "inner", "self"}));
}

TEST(NotificationCenterTest, CancelWaitsForACallInProgressOnAnotherThread) {
    NotificationCenter center;
    // entered signals that the observer is running on the poster thread; release keeps it running
    // until the canceller thread has been started.
    std::latch entered(1), release(1);
    std::atomic<bool> finished{false};
    auto token = center.addObserver("N", [&](const Notification&) {
        entered.count_down();
        release.wait();
        finished = true;
    });
    std::thread poster([&] { center.post("N"); });
    entered.wait();
    std::thread canceller([&] {
        token.cancel();
        // A cancel from outside any observer returns only once running drops to zero, so the
        // observer has already set finished.
        EXPECT_TRUE(finished.load());
    });
    release.count_down();
    canceller.join();
    poster.join();
}

TEST(NotificationCenterTest, ObserversOnTwoThreadsMayCancelEachOther) {
    NotificationCenter center;
    NotificationCenter::Token a, b;
    // Both observers reach the latch before either cancels. Each cancel therefore runs while the
    // other observation is in progress on the other thread. At depth 1 neither waits, which keeps
    // the two threads from blocking each other.
    std::latch bothRunning(2);
    std::atomic<int> calls{0};
    a = center.addObserver("A", [&](const Notification&) {
        ++calls;
        bothRunning.arrive_and_wait();
        b.cancel();
    });
    b = center.addObserver("B", [&](const Notification&) {
        ++calls;
        bothRunning.arrive_and_wait();
        a.cancel();
    });
    std::thread first([&] { center.post("A"); });
    std::thread second([&] { center.post("B"); });
    first.join();
    second.join();
    EXPECT_EQ(calls.load(), 2);
    center.post("A");
    center.post("B");
    // Both observations ended during the first posts, so these posts call nothing and the count
    // stays at 2.
    EXPECT_EQ(calls.load(), 2);
}

TEST(ApplicationTest, RaisingPostsOnTheDefaultCenterAndTracksState) {
    struct Case {
        Application::Event event;
        std::string_view name;
        Application::State state;
    };
    const Case cases[] = {
        {Application::Event::DidEnterBackground, Application::didEnterBackgroundNotification, Application::State::Background},
        {Application::Event::DidReceiveMemoryWarning, Application::didReceiveMemoryWarningNotification, Application::State::Background},
        {Application::Event::WillEnterForeground, Application::willEnterForegroundNotification, Application::State::Active},
        {Application::Event::WillTerminate, Application::willTerminateNotification, Application::State::Terminating},
    };
    std::vector<std::string> seen;
    std::vector<Application::State> statesSeen;
    // Observes every name on the process-wide default center, so it sees each raised event.
    auto token = NotificationCenter::defaultCenter().addObserver(std::nullopt, [&](const Notification& n) {
        seen.push_back(n.name);
        statesSeen.push_back(Application::state());
    });
    for (const Case& c : cases) {
        Application::raise(c.event);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.name);
        // Observers already see the new state.
        EXPECT_EQ(statesSeen.back(), c.state);
    }
    EXPECT_EQ(seen.size(), std::size(cases));
    // Restores the Active state after the Terminating case, following the table's entry for
    // WillEnterForeground, because the state is shared by later tests.
    Application::raise(Application::Event::WillEnterForeground);
}

}  // namespace
}  // namespace ox
