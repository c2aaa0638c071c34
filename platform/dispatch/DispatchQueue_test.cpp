/*
 * Checks DispatchQueue's promises from the outside: submission order and no overlap on serial
 * queues, overlap and barrier splitting on concurrent ones, sync results and exceptions, raising
 * instead of deadlocking, lifetime, pool growth under blocking waits, and delayed submission. Most
 * blocks go in through a DispatchGroup so that one group wait tells when all of them have run, and
 * atomics count overlaps or order breaks that are asserted to be zero afterwards. Gate gives
 * one-way signals between threads whose timeout turns a hang into a failed test.
 * ManualDispatchClock lets the asyncAfter tests move time by hand.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/RunLoop.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

// A one-way signal with a generous safety timeout, so a broken queue fails the
// test instead of hanging it. The timeout never orders anything.
class Gate {
public:
    // The flag is set under the mutex, so a waiter checking its predicate either sees it or is
    // already waiting and gets the notification; notify_all wakes every waiter, not just one.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns true once opened (also when opened before the call) and false only after the 30
    // second timeout, so callers assert on the result rather than hang.
    bool waitOpen() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Four producer threads submit 500 blocks each; their submissions interleave, so only each
// producer's own order is checked, while the inside counter catches any two blocks running at
// once.
TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInSubmissionOrder) {
    auto queue = DispatchQueue::serial("test.serial");
    constexpr int kProducers = 4, kPerProducer = 500;
    // The inner vectors have no lock of their own; only the serial queue keeps their push_backs
    // apart.
    std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
    std::atomic<int> inside{0}, overlaps{0};
    auto group = DispatchGroup::create();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                group->async(queue, [&, p, i] {
                    // A nonzero previous value means another block of the queue was already
                    // inside.
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    seen[p].push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(group->wait(60s));
    EXPECT_EQ(overlaps.load(), 0);
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i) EXPECT_EQ(seen[p][i], i) << "producer " << p;
    }
}

// sync calls between async blocks keep their place in a serial queue's order.
TEST(DispatchQueue, SerialQueueKeepsOrderAcrossSyncAndAsync) {
    // Like the test above, but some submissions are sync calls that must keep their place among
    // the async ones.
    auto queue = DispatchQueue::serial("test.serial.mixed");
    constexpr int kProducers = 4, kPerProducer = 2000;
    std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
    std::atomic<int> inside{0}, overlaps{0}, syncSawOwnPast{0};
    auto group = DispatchGroup::create();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                auto body = [&, p, i] {
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    seen[p].push_back(i);
                    inside.fetch_sub(1);
                };
                // Every 97th item goes through sync: i = 0, 97, ..., 1940, which is 21 items per
                // producer.
                if (i % 97 == 0) {
                    queue->sync([&, p, i] {
                        body();
                        // Everything this producer queued before has run.
                        if (seen[p].size() == static_cast<size_t>(i) + 1) syncSawOwnPast.fetch_add(1);
                    });
                } else {
                    group->async(queue, body);
                }
            }
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(group->wait(60s));
    EXPECT_EQ(overlaps.load(), 0);
    // (2000 + 96) / 97 rounds up to 21 sync calls per producer, times 4 producers gives 84.
    EXPECT_EQ(syncSawOwnPast.load(), kProducers * ((kPerProducer + 96) / 97));
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
    }
}

// The first block waits inside the queue for the second to run, which can only happen if the
// concurrent queue lets them overlap; a false result means the wait timed out.
TEST(DispatchQueue, ConcurrentQueueOverlapsPlainBlocks) {
    auto queue = DispatchQueue::concurrent("test.concurrent");
    Gate firstRunning, secondRan;
    std::atomic<bool> firstSawSecond{false};
    auto group = DispatchGroup::create();
    group->async(queue, [&] {
        firstRunning.open();
        firstSawSecond = secondRan.waitOpen();
    });
    ASSERT_TRUE(firstRunning.waitOpen());
    group->async(queue, [&] { secondRan.open(); });
    // sync runs beside the still-running first block as well.
    EXPECT_EQ(queue->sync([] { return 42; }), 42);
    ASSERT_TRUE(group->wait(60s));
    EXPECT_TRUE(firstSawSecond.load());
}

// Readers and barriers from several threads: a barrier never overlaps anything,
// readers submitted before a barrier finish before it, readers after it start after it.
TEST(DispatchQueue, BarrierRunsAloneAndSplitsTheQueueInOrder) {
    auto queue = DispatchQueue::concurrent("test.barrier");
    std::atomic<int> readersInside{0}, writersInside{0}, violations{0};
    auto group = DispatchGroup::create();
    constexpr int kThreads = 4, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // About one round in five is a writer, staggered per thread by adding t; odd
                // rounds use barrierSync, even rounds barrierAsync with the group entered and left
                // by hand so the group still counts it.
                if ((r + t) % 5 == 0) {
                    auto body = [&] {
                        // A writer counts a violation if any other writer or any reader is inside
                        // at the same time.
                        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) violations.fetch_add(1);
                        writersInside.fetch_sub(1);
                    };
                    if (r % 2) {
                        queue->barrierSync(body);
                    } else {
                        group->enter();
                        queue->barrierAsync([&, body] {
                            body();
                            group->leave();
                        });
                    }
                } else {
                    auto body = [&] {
                        readersInside.fetch_add(1);
                        if (writersInside.load() != 0) violations.fetch_add(1);
                        readersInside.fetch_sub(1);
                    };
                    // Every third reader round goes through sync, the rest through group async.
                    if (r % 3 == 0) queue->sync(body);
                    else group->async(queue, body);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(group->wait(60s));
    EXPECT_EQ(violations.load(), 0);

    // Ordering around one barrier, from a single producer.
    std::atomic<int> before{0}, barrierSawBefore{-1}, afterSawBarrier{0};
    std::atomic<bool> barrierDone{false};
    constexpr int kEach = 50;
    // From one thread: 50 plain blocks, then a barrier, then 50 more; the barrier must see all 50
    // earlier increments and each later block must see barrierDone set.
    for (int i = 0; i < kEach; ++i) group->async(queue, [&] { before.fetch_add(1); });
    group->enter();
    queue->barrierAsync([&] {
        barrierSawBefore = before.load();
        barrierDone = true;
        group->leave();
    });
    for (int i = 0; i < kEach; ++i)
        group->async(queue, [&] {
            if (barrierDone.load()) afterSawBarrier.fetch_add(1);
        });
    ASSERT_TRUE(group->wait(60s));
    EXPECT_EQ(barrierSawBefore.load(), kEach);
    EXPECT_EQ(afterSawBarrier.load(), kEach);
}

// Work queued by async before a sync has all run by the time the sync body copies the vector.
TEST(DispatchQueue, SyncSeesEarlierWorkAndReturnsItsResult) {
    auto queue = DispatchQueue::serial("test.sync");
    std::vector<int> values;
    for (int i = 0; i < 100; ++i) queue->async([&, i] { values.push_back(i); });
    auto copy = queue->sync([&] { return values; });
    EXPECT_EQ(copy.size(), 100u);
    EXPECT_EQ(copy.back(), 99);

    // An exception from a sync block reaches the caller and the queue carries on.
    EXPECT_THROW(queue->sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue is usable after the throw because sync's Finish destructor gives the queue back
    // during unwinding.
    EXPECT_EQ(queue->sync([] { return 7; }), 7);
}

// expectAssertion fails if the call returns normally and otherwise requires
// NSInternalInconsistencyException with "deadlock" in its reason.
TEST(DispatchQueue, SyncThatWouldDeadlockRaisesInstead) {
    auto serial = DispatchQueue::serial("test.self-sync");
    auto concurrent = DispatchQueue::concurrent("test.self-sync.concurrent");
    auto expectAssertion = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException);
            EXPECT_NE(e.reason().find("deadlock"), std::string::npos) << e.reason();
        }
    };
    expectAssertion([&] { serial->sync([&] { serial->sync([] {}); }); });
    expectAssertion([&] { serial->sync([&] { serial->barrierSync([] {}); }); });
    expectAssertion([&] { concurrent->sync([&] { concurrent->barrierSync([] {}); }); });
    // Across two queues on one thread as well.
    auto other = DispatchQueue::serial("test.self-sync.other");
    // QueueContext::contains walks every context of the thread, so serial is found under other's
    // context and the nested sync still raises.
    expectAssertion([&] { serial->sync([&] { other->sync([&] { serial->sync([] {}); }); }); });
    // The test expects this call to raise, which means the test thread passes
    // RunLoop::isMainThread here.
    expectAssertion([&] { DispatchQueue::main()->sync([] {}); });

    // A reader may read again from inside its own concurrent queue.
    EXPECT_EQ(concurrent->sync([&] { return concurrent->sync([] { return 3; }); }), 3);
    // The queues still work after the refusals.
    EXPECT_EQ(serial->sync([] { return 1; }), 1);
}

// An empty std::function becomes an empty DispatchBlock, which submit rejects with
// NSInvalidArgumentException.
TEST(DispatchQueue, EmptyBlockIsAParameterAssertion) {
    auto queue = DispatchQueue::serial("test.empty");
    std::function<void()> empty;
    try {
        queue->async(empty);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
    }
    // asyncAfter checks the block itself before scheduling, even though a positive delay would
    // never reach submit at once.
    EXPECT_THROW(queue->asyncAfter(1ms, DispatchBlock{}), Exception);
}

TEST(DispatchQueue, IsCurrentInsideItsOwnBlocksOnly) {
    auto a = DispatchQueue::serial("test.current.a");
    auto b = DispatchQueue::concurrent("test.current.b");
    EXPECT_FALSE(a->isCurrent());
    // Inside a's sync only a's context is on this thread; in the nested sync both a's and b's are.
    EXPECT_TRUE(a->sync([&] { return a->isCurrent() && !b->isCurrent(); }));
    EXPECT_TRUE(a->sync([&] { return b->sync([&] { return a->isCurrent() && b->isCurrent(); }); }));
    auto group = DispatchGroup::create();
    std::atomic<bool> current{false};
    group->async(b, [&] { current = b->isCurrent() && !a->isCurrent(); });
    ASSERT_TRUE(group->wait(60s));
    EXPECT_TRUE(current.load());
}

// The first block holds the queue on the gate while ten more wait behind it; the pending work
// keeps the queue's engine alive after the test drops its handle, so all 1 + 10 blocks run.
TEST(DispatchQueue, PendingWorkKeepsAQueueAlive) {
    auto queue = DispatchQueue::serial("test.lifetime");
    Gate gate;
    std::atomic<int> ran{0};
    auto group = DispatchGroup::create();
    group->async(queue, [&] { gate.waitOpen(); ran.fetch_add(1); });
    for (int i = 0; i < 10; ++i) group->async(queue, [&] { ran.fetch_add(1); });
    queue.reset();
    gate.open();
    ASSERT_TRUE(group->wait(60s));
    EXPECT_EQ(ran.load(), 11);
}

// Workers that block in dispatch waits must not starve the work they wait for,
// however many of them block (well past the hardware threads).
TEST(DispatchQueue, BlockedWorkersDoNotStarveThePool) {
    auto global = DispatchQueue::global();
    // The hardware thread count has a floor of 4; both waiter counts below exceed it.
    const int hardware = static_cast<int>(std::max(4u, std::thread::hardware_concurrency()));
    for (const int waiterCount : {2 * hardware + 2, hardware + 64 + 16}) {
        SCOPED_TRACE(waiterCount);
        auto awaited = DispatchGroup::create();
        awaited->enter();
        auto waiters = DispatchGroup::create();
        std::atomic<int> sawRelease{0};
        for (int i = 0; i < waiterCount; ++i)
            waiters->async(global, [&] {
                // Each waiter blocks a worker in a group wait until the single leave block runs.
                if (awaited->wait(60s)) sawRelease.fetch_add(1);
            });
        // This block is queued behind the blocked waiters, so it can only run if the pool adds
        // workers past them.
        global->async([&] { awaited->leave(); });
        ASSERT_TRUE(waiters->wait(120s));
        EXPECT_EQ(sawRelease.load(), waiterCount);
    }
}

// A sync block may drop the last reference to the queue it runs on.
TEST(DispatchQueue, SyncBlockMayReleaseItsOwnQueue) {
    struct Case {
        const char* name;
        DispatchQueue::Kind kind;
        bool barrier;
        // With behindRunningBlock set, an async block holds the queue so that sync has to queue up
        // and wait to be woken.
        bool behindRunningBlock;  // sync has to queue up and be woken
    };
    const Case cases[] = {
        {"serial", DispatchQueue::Kind::serial, false, false},
        {"serial, queued", DispatchQueue::Kind::serial, false, true},
        {"concurrent", DispatchQueue::Kind::concurrent, false, false},
        {"concurrent barrier, queued", DispatchQueue::Kind::concurrent, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = c.kind == DispatchQueue::Kind::serial ? DispatchQueue::serial("test.release.serial")
                                                           : DispatchQueue::concurrent("test.release.concurrent");
        // The raw pointer is what the sync calls go through, because the body resets the only
        // shared_ptr.
        DispatchQueue* raw = queue.get();
        std::weak_ptr<DispatchQueue> weak = queue;
        Gate running, release;
        if (c.behindRunningBlock) {
            queue->async([&] {
                running.open();
                release.waitOpen();
            });
            ASSERT_TRUE(running.waitOpen());
            // The release comes from the global queue so that it happens while this thread is
            // blocked in sync.
            DispatchQueue::global()->async([&] { release.open(); });
        }
        auto body = [&] { queue.reset(); };
        if (c.barrier) raw->barrierSync(body);
        else raw->sync(body);
        // The queue object is gone once the body dropped it; sync still finished its bookkeeping
        // through its own hold on the engine.
        EXPECT_TRUE(weak.expired());
    }
}

// A block's captures die while its queue is still current, so their destructors
// see the queue, and syncing onto it from there raises instead of hanging.
TEST(DispatchQueue, BlockCapturesDieOnTheirQueue) {
    // Each probe's destructor runs when its block object is destroyed, checks that its queue is
    // still current, tries a self-sync that must raise, and leaves done exactly once.
    struct Probe {
        DispatchQueueRef queue;
        DispatchGroupRef done;
        std::atomic<int>* sawCurrent;
        std::atomic<int>* raised;
        ~Probe() {
            if (queue->isCurrent()) {
                sawCurrent->fetch_add(1);
                try {
                    queue->sync([] {});
                } catch (const Exception&) {
                    raised->fetch_add(1);
                }
            }
            done->leave();
        }
    };
    auto queue = DispatchQueue::serial("test.captures");
    auto done = DispatchGroup::create();
    std::atomic<int> sawCurrent{0}, raised{0};
    auto probe = [&] { return std::unique_ptr<Probe>(new Probe{queue, done, &sawCurrent, &raised}); };
    // Three submission paths; a serial queue treats barrierAsync as async, and the group path adds
    // a group to leave.
    const std::function<void(DispatchBlock)> submissions[] = {
        [&](DispatchBlock b) { queue->async(std::move(b)); },
        [&](DispatchBlock b) { queue->barrierAsync(std::move(b)); },
        [&](DispatchBlock b) { DispatchGroup::create()->async(queue, std::move(b)); },
    };
    for (const auto& submit : submissions) {
        done->enter();
        // The block owns the probe through a unique_ptr, so the probe dies with the block, which
        // drain and finishBlock destroy while the queue's context is still in place.
        submit([p = probe()] {});
    }
    ASSERT_TRUE(done->wait(60s));
    // One probe per submission path, so each counter must reach 3.
    EXPECT_EQ(sawCurrent.load(), 3);
    EXPECT_EQ(raised.load(), 3);
}

// The global queue is shared by everyone: a barrier there is a plain block.
TEST(DispatchQueue, BarriersOnTheGlobalQueueArePlainBlocks) {
    // The global queue is created as the root queue, and QueueCore never makes a barrier exclusive
    // there.
    auto global = DispatchQueue::global();
    // Nested barrierSync from one of its own blocks runs at once.
    EXPECT_EQ(global->barrierSync([&] { return global->barrierSync([] { return 5; }); }), 5);

    Gate barrierRunning, plainRan;
    std::atomic<bool> barrierSawPlain{false};
    auto group = DispatchGroup::create();
    group->enter();
    global->barrierAsync([&] {
        barrierRunning.open();
        barrierSawPlain = plainRan.waitOpen();
        group->leave();
    });
    ASSERT_TRUE(barrierRunning.waitOpen());
    // Neither a plain block nor another barrier waits for the running barrier.
    EXPECT_EQ(global->barrierSync([] { return 6; }), 6);
    group->async(global, [&] { plainRan.open(); });
    ASSERT_TRUE(group->wait(60s));
    EXPECT_TRUE(barrierSawPlain.load());
}

// Deadlines past the end of the clock's range never come instead of wrapping
// round to the past and running at once.
TEST(DispatchQueue, AsyncAfterBeyondTheClockRangeNeverComes) {
    using D = DispatchClock::duration;
    auto clock = std::make_shared<ManualDispatchClock>();
    // Advancing by 1s leaves a nonzero now, so now + max() would overflow without saturatingAdd.
    clock->advance(1s);  // a nonzero "now", so that now + max() would overflow
    auto queue = DispatchQueue::serial("test.after.far");
    std::atomic<int> ran{0};
    queue->asyncAfter(D::max(), [&] { ran.fetch_add(1); }, clock);
    // The saturated deadline is time_point::max(), which the clock never reaches.
    EXPECT_EQ(clock->nextWakeup(), DispatchClock::time_point::max());
    queue->asyncAfter(D::max() / 2, [&] { ran.fetch_add(1); }, clock);
    // Half the range still fits, so this deadline is the exact sum 1s + max() / 2.
    EXPECT_EQ(clock->nextWakeup(), clock->now() + D::max() / 2);
    clock->advance(24h);
    // An empty sync on the serial queue runs after anything already handed to it, so ran is
    // checked only after it.
    queue->sync([] {});
    EXPECT_EQ(ran.load(), 0);
}

TEST(DispatchQueue, AsyncAfterFollowsItsClock) {
    auto clock = std::make_shared<ManualDispatchClock>();
    auto queue = DispatchQueue::serial("test.after");
    std::vector<int> order;
    queue->asyncAfter(5s, [&] { order.push_back(5); }, clock);
    queue->asyncAfter(2s, [&] { order.push_back(2); }, clock);
    // A zero delay skips the clock and goes straight to async.
    queue->asyncAfter(0s, [&] { order.push_back(0); }, clock);
    // At 1s neither the 2s nor the 5s block is due yet.
    clock->advance(1s);
    // Anything handed to the queue so far runs before this sync.
    EXPECT_EQ(queue->sync([&] { return order; }), std::vector<int>({0}));
    // At 2s only the 2s block becomes due.
    clock->advance(1s);
    EXPECT_EQ(queue->sync([&] { return order; }), std::vector<int>({0, 2}));
    // At 12s the 5s block is due as well, and it runs last.
    clock->advance(10s);
    EXPECT_EQ(queue->sync([&] { return order; }), std::vector<int>({0, 2, 5}));

    // On the steady clock.
    auto group = DispatchGroup::create();
    group->enter();
    std::atomic<bool> ran{false};
    // With no clock given, the steady clock is used.
    queue->asyncAfter(5ms, [&] {
        ran = true;
        group->leave();
    });
    ASSERT_TRUE(group->wait(60s));
    EXPECT_TRUE(ran.load());
}

TEST(DispatchQueue, StressManyProducersNothingLostOrRunTwice) {
    auto serial = DispatchQueue::serial("test.stress.serial");
    auto concurrent = DispatchQueue::concurrent("test.stress.concurrent");
    auto global = DispatchQueue::global();
    constexpr int kProducers = 8, kPerProducer = 3000;
    // One atomic slot per block, 8 x 3000 = 24000, each of which must end at exactly 1.
    std::vector<std::atomic<int>> runs(kProducers * kPerProducer);
    auto group = DispatchGroup::create();
    // The latch lets all producers start submitting together.
    std::latch start(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < kPerProducer; ++i) {
                const int slot = p * kPerProducer + i;
                auto body = [&runs, slot] { runs[slot].fetch_add(1); };
                // i % 5 spreads each producer's blocks over serial async, concurrent async, global
                // async, concurrent barrierAsync and concurrent sync.
                switch (i % 5) {
                    case 0: group->async(serial, body); break;
                    case 1: group->async(concurrent, body); break;
                    case 2: group->async(global, body); break;
                    case 3:
                        group->enter();
                        concurrent->barrierAsync([body, group] {
                            body();
                            group->leave();
                        });
                        break;
                    default: concurrent->sync(body); break;
                }
            }
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(group->wait(120s));
    int wrong = 0;
    // Counts every slot that ran zero times or more than once.
    for (auto& r : runs) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace ox
