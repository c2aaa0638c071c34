/*
 * Tests the main run loop against the dispatch queues. Work is posted from the global queue or
 * from plain threads onto the main queue, and the test thread, which is the main thread, runs the
 * loop to serve it. The tests share the one loop and main queue, so a block one test left queued
 * would run inside a later test.
 */
#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

TEST(RunLoop, RunDrainsMainQueueWorkInOrderOnTheMainThreadUntilStopped) {
    ASSERT_TRUE(RunLoop::isMainThread());
    auto& loop = RunLoop::main();
    auto main = DispatchQueue::main();
    std::vector<int> order;  // touched on the main thread only
    std::atomic<bool> allOnMain{true};
    // The 200 blocks are posted from a worker, not the main thread, and the stop block goes in
    // after them, so run() returns only once all 200 have run in order.
    DispatchQueue::global()->async([&] {
        for (int i = 0; i < 200; ++i)
            main->async([&, i] {
                // The && accumulates, so a single block run off the main thread or outside the
                // main queue leaves the flag false.
                allOnMain = allOnMain && RunLoop::isMainThread() && DispatchQueue::main()->isCurrent();
                order.push_back(i);
            });
        main->async([&] { RunLoop::main().stop(); });
    });
    loop.run();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnMain.load());
    EXPECT_FALSE(loop.isRunning());
}

TEST(RunLoop, RunUntilStopsAtTheConditionOrTheDeadline) {
    auto& loop = RunLoop::main();
    bool done = false;
    // A plain bool is enough because only a main-queue block writes it and only the predicate
    // reads it, both on the main thread.
    DispatchQueue::global()->async([&] { DispatchQueue::main()->async([&] { done = true; }); });
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 60s));

    // Made true by another thread without posting: wakeUp() makes the loop look.
    std::atomic<bool> flag{false};
    // The 60 s deadline only bounds a failure; the loop sees the flag on wakeUp() or on its
    // periodic re-check.
    std::thread setter([&] {
        flag = true;
        RunLoop::main().wakeUp();
    });
    EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }, 60s));
    setter.join();

    // Never true: returns false at the deadline.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
    // Already past: one look at the predicate, no waiting.
    EXPECT_TRUE(loop.runUntil([] { return true; }, RunLoop::Clock::now() - 1s));
}

TEST(RunLoop, RunUntilDateRunsWhatIsQueuedAndReturnsAtTheDeadline) {
    int ran = 0;
    for (int i = 0; i < 3; ++i) DispatchQueue::main()->async([&] { ++ran; });
    // The three blocks are queued before the loop runs; runUntilDate runs them and then waits out
    // the 200 ms.
    RunLoop::main().runUntilDate(RunLoop::Clock::now() + 200ms);
    EXPECT_EQ(ran, 3);
}

TEST(RunLoop, StopBeforeRunEndsTheNextRunAfterQueuedWork) {
    int ran = 0;
    DispatchQueue::main()->async([&] { ++ran; });
    // join() makes sure the stop has happened before run() starts, so it is a stop with no run in
    // progress.
    std::thread([] { RunLoop::main().stop(); }).join();
    RunLoop::main().run();  // would never return if the early stop were lost
    EXPECT_EQ(ran, 1);
}

TEST(RunLoop, SyncOntoTheMainQueueRunsOnTheMainThread) {
    std::atomic<bool> onMain{false}, done{false};
    std::thread caller([&] {
        // sync blocks this thread until the main loop has run the block. The thread then sets done
        // and calls wakeUp(), because done changes without a post to the main queue.
        onMain = DispatchQueue::main()->sync([] { return RunLoop::isMainThread(); });
        done = true;
        RunLoop::main().wakeUp();
    });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done.load(); }, 60s));
    caller.join();
    EXPECT_TRUE(onMain.load());
}

TEST(RunLoop, NestedRunServesTheMainQueueAndStopEndsOnlyTheInnerRun) {
    auto main = DispatchQueue::main();
    std::vector<std::string> log;
    main->async([&] {
        log.push_back("outer begins");
        bool inner = false;
        DispatchQueue::main()->async([&] {
            log.push_back("inner block");
            inner = true;
        });
        // The inner run is nested inside a main-queue block, yet it still serves the block queued
        // just above.
        RunLoop::main().runUntil([&] { return inner; }, 60s);
        // This stop is queued before the nested run() starts, so it ends that run and not the
        // outer one at the bottom.
        main->async([&] { RunLoop::main().stop(); });
        RunLoop::main().run();  // ended by the stop above
        log.push_back("outer ends");
        // Only the outer run remains at this point, so this stop ends the run() called by the test
        // body.
        main->async([&] { RunLoop::main().stop(); });
    });
    RunLoop::main().run();
    EXPECT_EQ(log, (std::vector<std::string>{"outer begins", "inner block", "outer ends"}));
}

TEST(RunLoop, OnlyTheMainThreadMayRunIt) {
    auto group = DispatchGroup::create();
    std::atomic<bool> workerIsMain{true};
    group->async(DispatchQueue::global(), [&] { workerIsMain = RunLoop::isMainThread(); });
    // The group wait shows that a global-queue block runs on a worker that is not the main thread.
    ASSERT_TRUE(group->wait(60s));
    EXPECT_FALSE(workerIsMain.load());
    std::atomic<bool> raised{false};
    std::thread other([&] {
        try {
            // A deadline of now would return at once on the main thread; from any other thread the
            // call raises instead.
            RunLoop::main().runUntilDate(RunLoop::Clock::now());
        } catch (const Exception&) {
            raised = true;
        }
    });
    other.join();
    EXPECT_TRUE(raised.load());
    // The test thread itself must be the main thread.
    EXPECT_EQ(RunLoop::mainThreadId(), std::this_thread::get_id());
    EXPECT_TRUE(pthread_equal(RunLoop::mainThreadHandle(), pthread_self()));
}

}  // namespace
}  // namespace ox
