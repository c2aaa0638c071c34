#include "platform/dispatch/DispatchTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchGroup.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

// A timer on a manual clock, firing on a serial queue; `settle()` returns once
// everything the timer has handed to the queue so far has run.
struct ManualTimer : ::testing::Test {
    std::shared_ptr<ManualDispatchClock> clock = std::make_shared<ManualDispatchClock>();
    DispatchQueueRef queue = DispatchQueue::serial("test.timer");
    DispatchTimerRef timer = DispatchTimer::create(queue, clock);
    int fired = 0;     // touched on `queue` only
    int cancels = 0;   // touched on `queue` only

    void SetUp() override {
        timer->setEventHandler([this] { ++fired; });
        timer->setCancelHandler([this] { ++cancels; });
    }
    // An armed timer keeps itself alive until cancelled.
    void TearDown() override {
        timer->cancel();
        settle();
    }
    // The cancel run is queued from the handler run's end; two syncs cover it.
    void settle() {
        queue->sync([] {});
        queue->sync([] {});
    }
    int firedNow() {
        settle();
        return queue->sync([&] { return fired; });
    }
    int cancelsNow() {
        settle();
        return queue->sync([&] { return cancels; });
    }
};

TEST_F(ManualTimer, OneShotFiresOnceAtItsDeadline) {
    timer->schedule(1s);
    timer->activate();
    clock->advance(999ms);
    EXPECT_EQ(firedNow(), 0);
    clock->advance(1ms);
    EXPECT_EQ(firedNow(), 1);
    clock->advance(1h);
    EXPECT_EQ(firedNow(), 1);
    // Re-arming works after a one-shot fired.
    timer->schedule(1s);
    clock->advance(1s);
    EXPECT_EQ(firedNow(), 2);
}

TEST_F(ManualTimer, RepeatingFiresEveryIntervalAndMergesMissedPeriods) {
    timer->schedule(1s, 2s);
    timer->activate();
    clock->advance(1s);
    EXPECT_EQ(firedNow(), 1);
    for (int k = 2; k <= 6; ++k) {
        clock->advance(1s);
        EXPECT_EQ(firedNow(), k - 1) << "between deadlines";
        clock->advance(1s);
        EXPECT_EQ(firedNow(), k);
    }
    clock->advance(20s);  // ten periods at once make one run
    EXPECT_EQ(firedNow(), 7);
    clock->advance(2s);
    EXPECT_EQ(firedNow(), 8);
}

TEST_F(ManualTimer, CancelledTimerNeverFiresAndRunsItsCancelHandlerOnce) {
    timer->schedule(1s, 1s);
    timer->activate();
    clock->advance(1s);
    EXPECT_EQ(firedNow(), 1);
    timer->cancel();
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    timer->schedule(0s, 1s);  // ignored after cancel
    timer->activate();
    clock->advance(10s);
    EXPECT_EQ(firedNow(), 1);
    EXPECT_EQ(cancelsNow(), 1);
}

TEST_F(ManualTimer, FiringsWaitForActivationAndResume) {
    timer->schedule(1s);
    clock->advance(5s);
    EXPECT_EQ(firedNow(), 0) << "inactive timer fired";
    timer->activate();
    EXPECT_EQ(firedNow(), 1);

    timer->schedule(1s, 1s);
    timer->suspend();
    clock->advance(1s);
    clock->advance(1s);
    EXPECT_EQ(firedNow(), 1) << "suspended timer fired";
    timer->resume();
    EXPECT_EQ(firedNow(), 2) << "firings during suspension merge into one run";
    EXPECT_THROW(timer->resume(), Exception);
}

// Suspensions count whether or not the timer was activated yet: delivery needs
// activation and every suspend() matched by a resume().
TEST_F(ManualTimer, SuspensionsCountBeforeAndAfterActivation) {
    enum Op { suspendOp, resumeOp, activateOp };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        bool fires;
    };
    const Case cases[] = {
        {"suspend resume activate", {suspendOp, resumeOp, activateOp}, true},
        {"resume alone activates", {resumeOp}, true},
        {"suspend resume resume", {suspendOp, resumeOp, resumeOp}, true},
        {"suspend activate", {suspendOp, activateOp}, false},
        {"suspend suspend resume activate", {suspendOp, suspendOp, resumeOp, activateOp}, false},
        {"activate suspend", {activateOp, suspendOp}, false},
        {"activate suspend resume", {activateOp, suspendOp, resumeOp}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = DispatchTimer::create(queue, clock);
        int runs = 0;  // touched on `queue` only
        t->setEventHandler([&runs] { ++runs; });
        t->schedule(1s);
        for (Op op : c.ops) {
            switch (op) {
                case suspendOp: t->suspend(); break;
                case resumeOp: t->resume(); break;
                case activateOp: t->activate(); break;
            }
        }
        clock->advance(1s);
        settle();
        EXPECT_EQ(queue->sync([&] { return runs; }), c.fires ? 1 : 0);
        t->cancel();
        settle();
    }
}

// Cancelling a suspended timer: the cancel handler waits for the resume.
TEST_F(ManualTimer, CancelHandlerOfASuspendedTimerRunsOnResume) {
    timer->schedule(1s, 1s);
    timer->activate();
    timer->suspend();
    clock->advance(1s);  // a firing waits behind the suspension
    timer->cancel();
    EXPECT_EQ(cancelsNow(), 0);
    EXPECT_EQ(firedNow(), 0);
    timer->resume();
    EXPECT_EQ(cancelsNow(), 1);
    EXPECT_EQ(firedNow(), 0) << "the waiting firing was dropped by the cancel";

    // Two suspensions need two resumes, also for a timer never activated.
    auto t = DispatchTimer::create(queue, clock);
    int cancelled = 0;  // touched on `queue` only
    t->setCancelHandler([&cancelled] { ++cancelled; });
    t->suspend();
    t->suspend();
    t->cancel();
    t->resume();
    settle();
    EXPECT_EQ(queue->sync([&] { return cancelled; }), 0);
    t->resume();
    settle();
    EXPECT_EQ(queue->sync([&] { return cancelled; }), 1);
}

// Deadlines past the end of the clock's range never come, instead of wrapping
// round to the past and firing at once (or, repeating, in a busy loop).
TEST_F(ManualTimer, DeadlinesBeyondTheClockRangeNeverCome) {
    using D = DispatchClock::duration;
    clock->advance(1s);  // a nonzero "now", so that now + max() would overflow
    const auto never = DispatchClock::time_point::max();

    timer->schedule(D::max());
    timer->activate();
    EXPECT_EQ(clock->nextWakeup(), never);
    clock->advance(1h);
    EXPECT_EQ(firedNow(), 0);

    // A repeating timer with a huge interval fires once, then waits for ever.
    for (D interval : {D::max(), D::max() - D(1), D::max() / 2}) {
        SCOPED_TRACE(interval.count());
        const int before = firedNow();
        timer->schedule(1ns, interval);
        clock->advance(1ns);
        EXPECT_EQ(firedNow(), before + 1);
        EXPECT_EQ(clock->nextWakeup(), interval == D::max() / 2 ? clock->now() + interval : never);
        clock->advance(1h);
        EXPECT_EQ(firedNow(), before + 1);
    }
}

TEST_F(ManualTimer, DisarmStopsFiringWithoutCancelling) {
    timer->schedule(1s, 1s);
    timer->activate();
    timer->disarm();
    clock->advance(5s);
    EXPECT_EQ(firedNow(), 0);
    EXPECT_FALSE(timer->isCancelled());
    EXPECT_EQ(cancelsNow(), 0);
}

// On a concurrent queue the cancel handler still waits for a handler run in progress.
TEST(DispatchTimer, CancelHandlerRunsAfterTheRunningHandler) {
    auto clock = std::make_shared<ManualDispatchClock>();
    auto queue = DispatchQueue::concurrent("test.timer.concurrent");
    auto timer = DispatchTimer::create(queue, clock);
    std::mutex m;
    std::condition_variable cv;
    bool started = false, release = false, handlerDone = false, cancelRan = false, orderOk = false;
    timer->setEventHandler([&] {
        std::unique_lock lock(m);
        started = true;
        cv.notify_all();
        cv.wait_for(lock, 30s, [&] { return release; });
        handlerDone = true;
    });
    timer->setCancelHandler([&] {
        std::lock_guard lock(m);
        orderOk = handlerDone;
        cancelRan = true;
        cv.notify_all();
    });
    timer->schedule(0s);
    timer->activate();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return started; }));
    }
    timer->cancel();
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return cancelRan; }));
    EXPECT_TRUE(orderOk);
}

// The steady clock: a repeating timer fires again and again, and never after
// its cancel handler (which waits for a run under way).
TEST(DispatchTimer, RepeatingSteadyTimerFiresUntilCancelled) {
    auto queue = DispatchQueue::concurrent("test.timer.steady");
    auto timer = DispatchTimer::create(queue);
    std::mutex m;
    std::condition_variable cv;
    int fired = 0, cancels = 0;
    bool firedAfterCancelHandler = false;
    timer->setEventHandler([&] {
        std::lock_guard lock(m);
        if (cancels > 0) firedAfterCancelHandler = true;
        ++fired;
        cv.notify_all();
    });
    timer->setCancelHandler([&] {
        std::lock_guard lock(m);
        ++cancels;
        cv.notify_all();
    });
    timer->schedule(0s, 1ms, 1ms);
    timer->activate();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return fired >= 5; }));
    }
    timer->cancel();
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return cancels == 1; }));
    lock.unlock();
    queue->barrierSync([] {});  // anything still queued has run
    lock.lock();
    EXPECT_FALSE(firedAfterCancelHandler);
    EXPECT_EQ(cancels, 1);
}

// An owner may drop its timer right after cancelling; the cancel handler still runs.
TEST(DispatchTimer, CancelFromTheOwnersDestructionIsSafe) {
    auto queue = DispatchQueue::serial("test.timer.owner");
    auto group = DispatchGroup::create();
    group->enter();
    {
        auto timer = DispatchTimer::create(queue);
        timer->setCancelHandler([group] { group->leave(); });
        timer->schedule(1h);
        timer->activate();
        timer->cancel();
    }
    EXPECT_TRUE(group->wait(60s));
}

}  // namespace
}  // namespace ox
