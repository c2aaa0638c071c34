/*
 * Tests for the coroutine task layer. Each test builds small Task coroutines, starts them with
 * detach or detachEagerly, and blocks on the handle's wait() to check a value, an exception or a
 * cancellation. Tests that depend on time drive a ManualDispatchClock by hand, and they wait for
 * pending wakeups before advancing so the sleeps are registered first. Other tests cover TaskGroup
 * result order and failure, a handle awaited by two tasks, Continuation bridging callbacks, and
 * Isolated serialising a counter's updates across queues.
 */
#include "platform/async/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/async/Isolated.h"
#include "platform/async/TaskGroup.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

Task<int> square(int x) { co_return x* x; }

Task<int> failing(std::string message) {
    // Awaits before throwing, so the error comes out of a coroutine that has already passed a
    // suspension point rather than on its first step.
    co_await sleep(0s);
    throw std::runtime_error(message);
}

Task<int> sumOfSquares(int n) {
    int sum = 0;
    // Each square is a child Task awaited in turn. For n = 4 this adds 1 + 4 + 9 + 16 = 30, the
    // value checked below.
    for (int i = 1; i <= n; ++i) sum += co_await square(i);
    co_return sum;
}

Task<> nothing() { co_return; }

TEST(Task, AwaitedTasksGiveTheirValuesAndErrorsThroughEveryLevel) {
    EXPECT_EQ(detach(sumOfSquares(4)).wait(), 30);
    detach(nothing()).wait();

    // The error from failing crosses one await and is caught inside the awaiting coroutine, so
    // this handle gives a normal value. The check after it shows an uncaught error reaching wait()
    // instead.
    auto caught = [](std::string message) -> Task<std::string> {
        try {
            co_await failing(message);
        } catch (const std::runtime_error& e) {
            co_return std::string("caught ") + e.what();
        }
        co_return "nothing thrown";
    };
    EXPECT_EQ(detach(caught("boom")).wait(), "caught boom");
    EXPECT_THROW(detach(failing("out")).wait(), std::runtime_error);

    // Awaiting a detached task from another task.
    auto inner = detach(sumOfSquares(3));
    // A detached task's handle is awaited from another task through value(). sumOfSquares(3) is 1
    // + 4 + 9 = 14, and adding one gives 15.
    auto outer = [](TaskHandle<int> handle) -> Task<int> { co_return co_await handle.value() + 1; };
    EXPECT_EQ(detach(outer(inner)).wait(), 15);
}

TEST(Task, SleepEndsWhenItsClockReachesTheDeadline) {
    auto clock = std::make_shared<ManualDispatchClock>();
    auto sleeper = [](std::shared_ptr<DispatchClock> c) -> Task<int> {
        co_await sleep(5s, c);
        co_await sleep(-1s, c);  // a negative wait only yields
        co_return 7;
    };
    auto handle = detach(sleeper(clock));
    // Blocks until one sleep has registered with the clock, so the advances below count against
    // that sleep's deadline.
    clock->waitForPendingWakeups(1);
    // Four seconds leave the 5-second sleep pending. The further second reaches the deadline, and
    // the negative sleep that follows needs no clock time.
    clock->advance(4s);
    EXPECT_FALSE(handle.isFinished());
    clock->advance(1s);
    EXPECT_EQ(handle.wait(), 7);
}

TEST(Task, CancellationEndsWaitsAtOnceAndReachesChildren) {
    auto clock = std::make_shared<ManualDispatchClock>();
    // The three cases cancel a parent whose three children sleep: one for an hour, one for the
    // largest duration the clock type holds, and one where the task is cancelled before it even
    // creates its group.
    struct Case {
        const char* name;
        DispatchClock::duration wait;
        bool cancelBeforeStart;
    } cases[] = {
        {"an hour", std::chrono::hours(1), false},
        {"longer than the clock can count", DispatchClock::duration::max(), false},
        {"already cancelled when the wait starts", 1s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the children through pointers. childrenWaiting tells the test that all three
        // have reached their sleep; childrenCancelled counts the cancellations they saw.
        std::atomic<int> childrenCancelled{0}, childrenWaiting{0};
        auto child = [](std::shared_ptr<DispatchClock> clk, DispatchClock::duration d, std::atomic<int>* count,
                        std::atomic<int>* waiting) -> Task<int> {
            ++*waiting;
            try {
                co_await sleep(d, clk);
            } catch (const CancellationError&) {
                // Rethrows after counting, so the group sees the child end by cancellation.
                ++*count;
                throw;
            }
            co_return 1;
        };
        auto parent = [&](std::shared_ptr<DispatchClock> clk, DispatchClock::duration d,
                          std::shared_ptr<std::atomic<bool>> gate) -> Task<int> {
            // Hold the task here until the test has cancelled it, when asked to.
            while (!gate->load()) co_await switchTo(DispatchQueue::global());
            co_return co_await withTaskGroup<int>([&](TaskGroup<int>& group) -> Task<int> {
                for (int i = 0; i < 3; ++i) group.addTask(child(clk, d, &childrenCancelled, &childrenWaiting));
                int total = 0;
                for (;;) {
                    // A child's CancellationError is swallowed so the loop keeps draining; next()
                    // gives an empty optional once no child is left.
                    try {
                        auto v = co_await group.next();
                        if (!v) break;
                        total += *v;
                    } catch (const CancellationError&) {
                    }
                }
                // Every child error was swallowed, so this call is what turns the cancellation
                // into the CancellationError that wait() rethrows.
                checkCancellation();
                co_return total;
            });
        };
        auto gate = std::make_shared<std::atomic<bool>>(!c.cancelBeforeStart);
        auto handle = detach(parent(clock, c.wait, gate));
        if (c.cancelBeforeStart) {
            handle.cancel();
            gate->store(true);
        } else {
            // A cancel that comes before a child's wait starts ends that wait at once
            // all the same; waiting here makes the cancel meet the waits themselves.
            while (childrenWaiting.load() < 3) std::this_thread::yield();
            handle.cancel();
        }
        EXPECT_THROW(handle.wait(), CancellationError);
        EXPECT_EQ(childrenCancelled.load(), 3);
        EXPECT_TRUE(handle.isCancelled());
    }
    // On the test thread there is no current task, and isCancelled() reports false.
    EXPECT_FALSE(isCancelled());  // outside tasks
}

TEST(Task, EagerTasksRunUpToTheirFirstSuspensionBeforeDetachReturns) {
    auto clock = std::make_shared<ManualDispatchClock>();
    std::atomic<int> step{0};
    auto body = [](std::atomic<int>* s, std::shared_ptr<DispatchClock> c) -> Task<int> {
        *s = 1;
        co_await sleep(std::chrono::seconds(1), c);
        *s = 2;
        co_return 3;
    };
    // detachEagerly runs the body on this thread up to its first suspension. So step is 1 when it
    // returns and the sleep is already registered, which is why no waitForPendingWakeups precedes
    // the advance.
    auto handle = detachEagerly(body(&step, clock));
    EXPECT_EQ(step.load(), 1);  // ran here, now waits
    EXPECT_FALSE(handle.isFinished());
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(handle.wait(), 3);

    EXPECT_EQ(detachEagerly(square(5)).isFinished(), true);  // never suspends: done on return

    // Started from inside a task, it is not that task's child, and the caller's task is restored.
    auto outer = [](std::shared_ptr<DispatchClock> c) -> Task<bool> {
        auto inner = detachEagerly([](std::shared_ptr<DispatchClock> c) -> Task<int> {
            co_await sleep(std::chrono::seconds(5), c);
            co_return 1;
        }(c));
        // The outer task cancels itself. The check then confirms two things: the eagerly started
        // inner task was not cancelled with it, and current() points at the outer task again after
        // detachEagerly returned.
        auto self = co_await currentTaskState();
        self->cancel();
        co_return async_detail::current() == self.get() && !inner.isCancelled();
    };
    EXPECT_TRUE(detach(outer(clock)).wait());
    // Moves the clock past the inner task's deadline so its 5-second sleep ends.
    clock->advance(std::chrono::seconds(5));
}

TEST(TaskGroup, ResultsComeInTheOrderChildrenFinish) {
    auto clock = std::make_shared<ManualDispatchClock>();
    auto delayed = [](std::shared_ptr<DispatchClock> c, int value) -> Task<int> {
        co_await sleep(std::chrono::seconds(value), c);
        co_return value;
    };
    auto gather = [&](std::shared_ptr<DispatchClock> c) -> Task<std::vector<int>> {
        co_return co_await withTaskGroup<int>([&](TaskGroup<int>& group) -> Task<std::vector<int>> {
            // Children are added with delays of 3, 1 and 2 seconds. After three one-second
            // advances they finish at 1, 2 and 3, so results follow finishing order, not adding
            // order.
            for (int v : {3, 1, 2}) group.addTask(delayed(c, v));
            std::vector<int> order;
            while (auto v = co_await group.next()) order.push_back(*v);
            co_return order;
        });
    };
    // A serial queue runs the children one at a time, so finishing order is wake-up order.
    auto handle = detach(gather(clock), DispatchQueue::serial("group-order"));
    // All three sleeps must be registered before any advance; each one-second step then reaches
    // exactly one deadline.
    clock->waitForPendingWakeups(3);
    for (int i = 0; i < 3; ++i) clock->advance(1s);
    EXPECT_EQ(handle.wait(), (std::vector<int>{1, 2, 3}));
}

TEST(TaskGroup, AFailingBodyCancelsItsChildrenAndWaitsForThem) {
    std::atomic<int> finished{0};
    auto child = [](std::atomic<int>* count) -> Task<int> {
        try {
            // Uses the default clock, so within the test only cancellation can end this hour-long
            // sleep.
            co_await sleep(std::chrono::hours(1));
        } catch (const CancellationError&) {
        }
        ++*count;
        co_return 0;
    };
    auto body = [&]() -> Task<int> {
        co_return co_await withTaskGroup<int>([&](TaskGroup<int>& group) -> Task<int> {
            for (int i = 0; i < 4; ++i) group.addTask(child(&finished));
            // Throws after adding four children. The finished count of 4 checked after wait()
            // shows that every child ran to its end before the error surfaced.
            throw std::runtime_error("body failed");
            // Never reached, but its presence makes the lambda a coroutine, so the throw is stored
            // in the Task instead of escaping from the call.
            co_return 0;
        });
    };
    EXPECT_THROW(detach(body()).wait(), std::runtime_error);
    EXPECT_EQ(finished.load(), 4);  // every child ended before withTaskGroup returned
}

Task<int> afterSleep(std::shared_ptr<DispatchClock> clock) {
    co_await sleep(1s, clock);
    co_return 3;
}
Task<int> valueOf(TaskHandle<int> handle) { co_return co_await handle.value(); }

// A second awaiter used to replace the first, which then waited forever.
TEST(TaskHandle, ASecondTaskAwaitingTheSameHandleRaises) {
    auto clock = std::make_shared<ManualDispatchClock>();
    auto handle = detach(afterSleep(clock));
    // One serial queue: the first awaiter is waiting before the second starts.
    auto awaiters = DispatchQueue::serial("awaiters");
    // Both awaiters run on one serial queue. The empty sync below returns only after the work
    // queued ahead of it has run, so both have begun awaiting before the clock moves.
    auto first = detach(valueOf(handle), awaiters);
    auto second = detach(valueOf(handle), awaiters);
    awaiters->sync([] {});
    clock->waitForPendingWakeups(1);
    clock->advance(1s);
    // The second awaiter fails with a reason about one task at a time, while the first still
    // receives the value 3.
    const std::string reason = testing::raised([&] { second.wait(); }).reason();
    ASSERT_NE(reason.find("awaited by one task at a time"), std::string::npos) << reason;
    EXPECT_EQ(first.wait(), 3);
}

TEST(Continuation, BridgesCallbacksResumedOnceFromAnyThread) {
    auto fromThread = []() -> Task<int> {
        co_return co_await withContinuation<int>([](Continuation<int> c) {
            // resume comes from a thread the task did not start, and the awaiting task continues
            // with 41.
            std::thread([c] { c.resume(41); }).detach();
        }) + 1;
    };
    EXPECT_EQ(detach(fromThread()).wait(), 42);

    // Resuming inside the callback, before withContinuation has returned, still delivers the
    // value.
    auto inline_ = []() -> Task<int> { co_return co_await withContinuation<int>([](Continuation<int> c) { c.resume(5); }); };
    EXPECT_EQ(detach(inline_()).wait(), 5);

    auto failure = []() -> Task<int> {
        co_return co_await withContinuation<int>(
            [](Continuation<int> c) { c.resumeThrowing(std::make_exception_ptr(std::runtime_error("no"))); });
    };
    EXPECT_THROW(detach(failure()).wait(), std::runtime_error);

    // Dropped without a resume: the wait ends with an error instead of hanging.
    auto dropped = []() -> Task<> { co_await withContinuation<void>([](Continuation<void>) {}); };
    // Destroying the Continuation without resuming ends the wait with std::logic_error.
    EXPECT_THROW(detach(dropped()).wait(), std::logic_error);

    auto twice = []() -> Task<std::string> {
        std::string reason;
        co_await withContinuation<void>([&](Continuation<void> c) {
            c.resume();
            // The first resume has already delivered; the second raises, and its reason is
            // returned for the check below.
            reason = testing::raised([&] { c.resume(); }).reason();
        });
        co_return reason;
    };
    EXPECT_NE(detach(twice()).wait().find("resumed a second time"), std::string::npos);
}

class Counter {
public:
    Task<int> increment() {
        // run executes the lambda on the Isolated object's queue and hands the result to the
        // awaiting task, so assertIsolated passes inside it.
        return isolation_.run([this] {
            isolation_.assertIsolated("Counter::increment");
            return ++count_;
        });
    }
    Task<int> count() {
        return isolation_.run([this] { return count_; });
    }
    // Called outside run, assertIsolated raises with this name in its reason, as the final check
    // shows.
    void touchFromOutside() const { isolation_.assertIsolated("Counter::touchFromOutside"); }

private:
    Isolated isolation_{"Counter"};
    // Touched only inside run, which is why eight tasks of 500 increments each still total 4000.
    int count_ = 0;
};

TEST(Isolated, OperationsRunOneAtATimeOnTheObjectsQueueAndCallersComeBack) {
    Counter counter;
    auto caller = DispatchQueue::serial("caller");
    auto work = [&](DispatchQueueRef home) -> Task<bool> {
        bool stayedHome = true;
        for (int i = 0; i < 500; ++i) {
            co_await counter.increment();
            // Only the task started on the caller queue checks that it is back on its own serial
            // queue after each await. The seven tasks on the default queue pass nullptr and skip
            // the check.
            if (home) stayedHome = stayedHome && home->isCurrent();
        }
        co_return stayedHome;
    };
    std::vector<TaskHandle<bool>> handles;
    handles.push_back(detach(work(caller), caller));
    for (int i = 0; i < 7; ++i) handles.push_back(detach(work(nullptr)));
    for (auto& h : handles) EXPECT_TRUE(h.wait());
    auto read = [&]() -> Task<int> { co_return co_await counter.count(); };
    EXPECT_EQ(detach(read()).wait(), 8 * 500);
    EXPECT_NE(testing::raised([&] { counter.touchFromOutside(); }).reason().find("Counter::touchFromOutside"),
              std::string::npos);
}

}  // namespace
}  // namespace ox
