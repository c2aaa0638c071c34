/*
 * Tests AsyncStream from the consumer's side. Each test builds a stream with make(), runs the
 * consumer as a detached Task and blocks on its handle from the test thread. Ends counts how often
 * the termination callback runs and records the last reason, so each test can check that the
 * callback ran once. The cases cover the three ways a stream ends, producers on other threads, and
 * batches mixed with single elements.
 */
#include "platform/async/AsyncStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ox {
namespace {

using namespace std::chrono_literals;

// The counters are atomic because the callback runs on whichever thread ends the stream: the test
// thread for finish() or cancel(), or a queue thread when the consumer's task drops its stream.
struct Ends {
    std::atomic<int> calls{0};
    std::atomic<int> last{-1};
    std::function<void(StreamTermination)> callback() {
        return [this](StreamTermination why) {
            ++calls;
            last = int(why);
        };
    }
};

// The stream is taken by value, so it is destroyed when the coroutine ends. That drop() finds the
// stream already terminated and returns early, so a finished stream still reports `finished` once.
Task<std::vector<int>> drain(AsyncStream<int> stream) {
    std::vector<int> out;
    while (auto v = co_await stream.next()) out.push_back(*v);
    co_return out;
}

TEST(AsyncStream, BufferedElementsArriveInOrderThenTheEnd) {
    auto [stream, producer] = AsyncStream<int>::make();
    Ends ends;
    producer.setOnTermination(ends.callback());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(producer.yield(i), AsyncStream<int>::YieldResult::enqueued);
    producer.finish();
    // Once the stream is finished, yield reports terminated and a second finish() does nothing.
    // The consumer still gets 1, 2, 3, because only a cancelled stream discards its buffer.
    EXPECT_EQ(producer.yield(4), AsyncStream<int>::YieldResult::terminated);
    producer.finish();
    EXPECT_EQ(detach(drain(std::move(stream))).wait(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ends.calls.load(), 1);
    EXPECT_EQ(ends.last.load(), int(StreamTermination::finished));
}

TEST(AsyncStream, TerminationRunsOnceForEveryWayOfEnding) {
    enum class How { producerFinishes, consumerDropsStream, consumerTaskCancelled };
    struct Case {
        const char* name;
        How how;
        StreamTermination expected;
    } cases[] = {
        {"producer finishes", How::producerFinishes, StreamTermination::finished},
        {"consumer drops its stream", How::consumerDropsStream, StreamTermination::cancelled},
        {"consumer task cancelled while waiting", How::consumerTaskCancelled, StreamTermination::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [stream, producer] = AsyncStream<int>::make();
        Ends ends;
        producer.setOnTermination(ends.callback());
        if (c.how == How::consumerDropsStream) {
            { auto gone = std::move(stream); }
            EXPECT_EQ(producer.yield(1), AsyncStream<int>::YieldResult::terminated);
        } else {
            producer.yield(1);
            auto consumer = [](AsyncStream<int> s, std::atomic<int>* got) -> Task<int> {
                int n = 0;
                while (auto v = co_await s.next()) {
                    ++n;
                    got->store(n);
                }
                co_return n;
            };
            std::atomic<int> got{0};
            auto handle = detach(consumer(std::move(stream), &got));
            while (got.load() < 1) std::this_thread::yield();  // consumer took 1 and now waits or soon will
            // Either path wakes the consumer with an empty buffer, so next() returns none and the
            // task returns 1. If the consumer has not suspended yet, await_suspend sees the
            // finished flag or the cancelled task instead.
            if (c.how == How::producerFinishes) producer.finish();
            else handle.cancel();
            EXPECT_EQ(handle.wait(), 1);
            producer.finish();  // a later finish changes nothing
        }
        EXPECT_EQ(ends.calls.load(), 1);
        EXPECT_EQ(ends.last.load(), int(c.expected));
        // A callback set after the end learns how it ended.
        Ends late;
        // After the end, setOnTermination calls the callback at once with the stored reason, so
        // late.last is set before the next line reads it.
        producer.setOnTermination(late.callback());
        EXPECT_EQ(late.last.load(), int(c.expected));
    }
}

TEST(AsyncStream, ProducersOnOtherThreadsLoseNothing) {
    auto [stream, producer] = AsyncStream<int>::make();
    auto handle = detach(drain(std::move(stream)));
    constexpr int kPerThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([p = producer, t] {
            // Thread t yields the disjoint range t*20000 to t*20000+19999, so v / kPerThread
            // recovers the thread that produced v.
            for (int i = 0; i < kPerThread; ++i) p.yield(t * kPerThread + i);
        });
    for (auto& t : threads) t.join();
    producer.finish();
    const auto got = handle.wait();
    ASSERT_EQ(got.size(), std::size_t(2 * kPerThread));
    // Each producer's elements keep their order.
    int last[2] = {-1, kPerThread - 1};
    for (int v : got) {
        const int t = v / kPerThread;
        EXPECT_GT(v, last[t]);
        last[t] = v;
    }
}

TEST(AsyncStream, BatchesTakeEverythingBufferedAndMixWithSingleElements) {
    auto [stream, producer] = AsyncStream<int>::make();
    producer.yield(1);
    EXPECT_EQ(producer.yieldAll(std::vector<int>{2, 3, 4}), AsyncStream<int>::YieldResult::enqueued);
    // An empty range returns enqueued without touching the buffer or waking anyone.
    EXPECT_EQ(producer.yieldAll(std::vector<int>{}), AsyncStream<int>::YieldResult::enqueued);
    auto consumer = [](AsyncStream<int> s, AsyncStream<int>::Producer p) -> Task<std::vector<std::vector<int>>> {
        std::vector<std::vector<int>> seen;
        auto first = co_await s.next();
        seen.push_back({*first});
        auto batch = co_await s.nextBatch();
        seen.emplace_back(batch.begin(), batch.end());
        p.yieldAll(std::vector<int>{5, 6});  // wakes nothing: the consumer is running
        p.finish();
        // 5 and 6 are buffered and the stream is finished, so this batch returns them without
        // suspending. The next call finds the buffer empty and the stream finished, and gets an
        // empty deque.
        batch = co_await s.nextBatch();
        seen.emplace_back(batch.begin(), batch.end());
        batch = co_await s.nextBatch();  // the end
        seen.emplace_back(batch.begin(), batch.end());
        co_return seen;
    };
    EXPECT_EQ(detach(consumer(std::move(stream), producer)).wait(),
              (std::vector<std::vector<int>>{{1}, {2, 3, 4}, {5, 6}, {}}));
    // The finished check comes before the empty-range check, so any range is refused after the
    // end.
    EXPECT_EQ(producer.yieldAll(std::vector<int>{7}), AsyncStream<int>::YieldResult::terminated);

    // A waiting batch consumer is woken by a batch from another thread.
    auto [waiting, feed] = AsyncStream<int>::make();
    auto take = [](AsyncStream<int> s) -> Task<std::size_t> {
        std::size_t n = 0;
        for (;;) {
            auto batch = co_await s.nextBatch();
            if (batch.empty()) break;
            n += batch.size();
        }
        co_return n;
    };
    auto handle = detach(take(std::move(waiting)));
    std::thread producerThread([f = feed] {
        // The consumer may find several of these 3-element batches merged into one buffer, so only
        // the total of 100 × 3 = 300 is checked.
        for (int i = 0; i < 100; ++i) f.yieldAll(std::vector<int>{i, i, i});
        f.finish();
    });
    producerThread.join();
    EXPECT_EQ(handle.wait(), 300u);
}

}  // namespace
}  // namespace ox
