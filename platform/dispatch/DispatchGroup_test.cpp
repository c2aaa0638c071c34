#include "platform/dispatch/DispatchGroup.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Exception.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

// Counts notify runs and lets the test wait for the first one.
struct NotifyProbe {
    std::mutex mutex;
    std::condition_variable cv;
    int runs = 0;
    void hit() {
        std::lock_guard lock(mutex);
        ++runs;
        cv.notify_all();
    }
    bool waitForRun() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return runs > 0; });
    }
};

// Many rounds of leaves racing on other threads: the notify block runs once,
// after the last leave, and sees every write made before a leave.
TEST(DispatchGroup, NotifyRunsOnceAfterTheLastLeaveFromAnyThread) {
    auto queue = DispatchQueue::serial("test.group.notify");
    auto global = DispatchQueue::global();
    constexpr int kRounds = 100, kTasks = 16;
    for (int round = 0; round < kRounds; ++round) {
        auto group = DispatchGroup::create();
        NotifyProbe probe;
        std::vector<int> written(kTasks, 0);  // each slot has one writer
        int sum = -1;
        for (int i = 0; i < kTasks; ++i) group->enter();
        group->notify(queue, [&] {
            sum = 0;
            for (int v : written) sum += v;
            probe.hit();
        });
        std::latch go(1);
        std::vector<std::thread> leavers;
        for (int i = 0; i < kTasks / 2; ++i)
            leavers.emplace_back([&, i] {
                go.wait();
                written[i] = 1;
                group->leave();
            });
        for (int i = kTasks / 2; i < kTasks; ++i)
            global->async([&, i] {
                go.wait();
                written[i] = 1;
                group->leave();
            });
        go.count_down();
        for (auto& t : leavers) t.join();
        ASSERT_TRUE(probe.waitForRun()) << "round " << round;
        // A later empty-to-empty cycle must not repeat the old notification.
        group->enter();
        group->leave();
        queue->sync([] {});
        std::lock_guard lock(probe.mutex);
        ASSERT_EQ(probe.runs, 1) << "round " << round;
        ASSERT_EQ(sum, kTasks) << "round " << round;
    }
}

TEST(DispatchGroup, NotifyOnAnEmptyGroupIsScheduledAtOnce) {
    auto group = DispatchGroup::create();
    auto queue = DispatchQueue::serial("test.group.empty");
    NotifyProbe probe;
    group->notify(queue, [&] { probe.hit(); });
    EXPECT_TRUE(probe.waitForRun());
    EXPECT_TRUE(group->wait(0s));
}

TEST(DispatchGroup, WaitReportsWhetherTheGroupEmptied) {
    auto group = DispatchGroup::create();
    group->enter();
    EXPECT_FALSE(group->wait(10ms));
    EXPECT_FALSE(group->waitUntil(std::chrono::steady_clock::now()));
    std::thread leaver([&] { group->leave(); });
    EXPECT_TRUE(group->wait(60s));
    leaver.join();
    EXPECT_EQ(group->count(), 0);
    group->wait();  // returns at once when empty
}

TEST(DispatchGroup, UnbalancedLeaveRaisesAndLeavesTheGroupUsable) {
    auto group = DispatchGroup::create();
    try {
        group->leave();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_NE(e.reason().find("Unbalanced"), std::string::npos) << e.reason();
    }
    EXPECT_EQ(group->count(), 0);
    group->enter();
    EXPECT_EQ(group->count(), 1);
    group->leave();
    EXPECT_THROW(group->leave(), Exception);
}

TEST(DispatchGroup, OutlivesItsOwnerWhileWorkIsPending) {
    auto queue = DispatchQueue::serial("test.group.lifetime");
    NotifyProbe probe;
    std::atomic<int> ran{0};
    {
        auto group = DispatchGroup::create();
        queue->async([] {});  // keep the queue busy for a moment
        for (int i = 0; i < 20; ++i) group->async(queue, [&] { ran.fetch_add(1); });
        group->notify(queue, [&] { probe.hit(); });
    }
    ASSERT_TRUE(probe.waitForRun());
    EXPECT_EQ(ran.load(), 20);
}

// Blocks queued through a group have left it once their serial queue has
// moved past them, also when a worker runs many of them in one go.
TEST(DispatchGroup, BlocksHaveLeftOnceTheirQueueMovesOn) {
    auto queue = DispatchQueue::serial("test.group.leaves");
    auto groups = std::array{DispatchGroup::create(), DispatchGroup::create()};
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 500; ++i) groups[(i / 7) % 2]->async(queue, [] {});
        queue->sync([] {});
        ASSERT_EQ(groups[0]->count(), 0) << "round " << round;
        ASSERT_EQ(groups[1]->count(), 0) << "round " << round;
    }
}

// An entered group holds itself only until its count is back at zero.
TEST(DispatchGroup, HoldsItselfOnlyWhileEntered) {
    auto group = DispatchGroup::create();
    std::weak_ptr<DispatchGroup> weak = group;
    DispatchGroup* raw = group.get();
    group->enter();
    group->enter();
    group.reset();
    ASSERT_FALSE(weak.expired());
    raw->leave();
    ASSERT_FALSE(weak.expired());
    raw->leave();
    EXPECT_TRUE(weak.expired());

    // Re-entering after it emptied holds it again.
    group = DispatchGroup::create();
    weak = group;
    group->enter();
    group->leave();
    group->enter();
    raw = group.get();
    group.reset();
    ASSERT_FALSE(weak.expired());
    raw->leave();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace ox
