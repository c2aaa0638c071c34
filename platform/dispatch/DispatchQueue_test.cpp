#include "platform/dispatch/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/RunLoop.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

// A one-way signal with a generous safety timeout, so a broken queue fails the
// test instead of hanging it. The timeout never orders anything.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool waitOpen() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 30s, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInSubmissionOrder) {
    auto queue = DispatchQueue::serial("test.serial");
    constexpr int kProducers = 4, kPerProducer = 500;
    std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
    std::atomic<int> inside{0}, overlaps{0};
    auto group = DispatchGroup::create();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                group->async(queue, [&, p, i] {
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
                if ((r + t) % 5 == 0) {
                    auto body = [&] {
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

TEST(DispatchQueue, SyncSeesEarlierWorkAndReturnsItsResult) {
    auto queue = DispatchQueue::serial("test.sync");
    std::vector<int> values;
    for (int i = 0; i < 100; ++i) queue->async([&, i] { values.push_back(i); });
    auto copy = queue->sync([&] { return values; });
    EXPECT_EQ(copy.size(), 100u);
    EXPECT_EQ(copy.back(), 99);

    // An exception from a sync block reaches the caller and the queue carries on.
    EXPECT_THROW(queue->sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue->sync([] { return 7; }), 7);
}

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
    expectAssertion([&] { serial->sync([&] { other->sync([&] { serial->sync([] {}); }); }); });
    expectAssertion([&] { DispatchQueue::main()->sync([] {}); });

    // A reader may read again from inside its own concurrent queue.
    EXPECT_EQ(concurrent->sync([&] { return concurrent->sync([] { return 3; }); }), 3);
    // The queues still work after the refusals.
    EXPECT_EQ(serial->sync([] { return 1; }), 1);
}

TEST(DispatchQueue, EmptyBlockIsAParameterAssertion) {
    auto queue = DispatchQueue::serial("test.empty");
    std::function<void()> empty;
    try {
        queue->async(empty);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
    }
    EXPECT_THROW(queue->asyncAfter(1ms, DispatchBlock{}), Exception);
}

TEST(DispatchQueue, IsCurrentInsideItsOwnBlocksOnly) {
    auto a = DispatchQueue::serial("test.current.a");
    auto b = DispatchQueue::concurrent("test.current.b");
    EXPECT_FALSE(a->isCurrent());
    EXPECT_TRUE(a->sync([&] { return a->isCurrent() && !b->isCurrent(); }));
    EXPECT_TRUE(a->sync([&] { return b->sync([&] { return a->isCurrent() && b->isCurrent(); }); }));
    auto group = DispatchGroup::create();
    std::atomic<bool> current{false};
    group->async(b, [&] { current = b->isCurrent() && !a->isCurrent(); });
    ASSERT_TRUE(group->wait(60s));
    EXPECT_TRUE(current.load());
}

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

// Workers that block in dispatch waits must not starve the work they wait for.
TEST(DispatchQueue, BlockedWorkersDoNotStarveThePool) {
    auto global = DispatchQueue::global();
    auto awaited = DispatchGroup::create();
    awaited->enter();
    auto waiters = DispatchGroup::create();
    std::atomic<int> sawRelease{0};
    const int kWaiters = 2 * static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) + 2;
    for (int i = 0; i < kWaiters; ++i)
        waiters->async(global, [&] {
            if (awaited->wait(60s)) sawRelease.fetch_add(1);
        });
    global->async([&] { awaited->leave(); });
    ASSERT_TRUE(waiters->wait(120s));
    EXPECT_EQ(sawRelease.load(), kWaiters);
}

TEST(DispatchQueue, AsyncAfterFollowsItsClock) {
    auto clock = std::make_shared<ManualDispatchClock>();
    auto queue = DispatchQueue::serial("test.after");
    std::vector<int> order;
    queue->asyncAfter(5s, [&] { order.push_back(5); }, clock);
    queue->asyncAfter(2s, [&] { order.push_back(2); }, clock);
    queue->asyncAfter(0s, [&] { order.push_back(0); }, clock);
    clock->advance(1s);
    // Anything handed to the queue so far runs before this sync.
    EXPECT_EQ(queue->sync([&] { return order; }), std::vector<int>({0}));
    clock->advance(1s);
    EXPECT_EQ(queue->sync([&] { return order; }), std::vector<int>({0, 2}));
    clock->advance(10s);
    EXPECT_EQ(queue->sync([&] { return order; }), std::vector<int>({0, 2, 5}));

    // On the steady clock.
    auto group = DispatchGroup::create();
    group->enter();
    std::atomic<bool> ran{false};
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
    std::vector<std::atomic<int>> runs(kProducers * kPerProducer);
    auto group = DispatchGroup::create();
    std::latch start(kProducers);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            start.arrive_and_wait();
            for (int i = 0; i < kPerProducer; ++i) {
                const int slot = p * kPerProducer + i;
                auto body = [&runs, slot] { runs[slot].fetch_add(1); };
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
    for (auto& r : runs) wrong += r.load() != 1;
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace ox
