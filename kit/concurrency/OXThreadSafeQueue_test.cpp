/*
 * Tests OXThreadSafeQueue from inside detached tasks. One test runs a single ordered sequence of
 * operations starting from an empty queue and checks each awaited result. The other has eight
 * producer tasks enqueue at once and then drains what they left. Each task takes the queue by
 * reference, which works only because the test waits on every handle before the queue goes out of
 * scope.
 */
#include "kit/concurrency/OXThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace ox {
namespace {

TEST(ThreadSafeQueue, FirstInFirstOutWithUniqueAppends) {
    OXThreadSafeQueue<int> queue;
    auto body = [](OXThreadSafeQueue<int>& q) -> Task<std::vector<std::optional<int>>> {
        std::vector<std::optional<int>> seen;
        seen.push_back(co_await q.dequeue());
        seen.push_back(co_await q.peek());
        co_await q.enqueue(1);
        co_await q.enqueue(2);
        seen.push_back(co_await q.peek());
        seen.push_back(co_await q.dequeue());
        seen.push_back(co_await q.count());
        co_await q.enqueueUnique(3);
        co_await q.enqueueUnique(3);
        seen.push_back(co_await q.count());  // 2, 3
        co_await q.enqueue(3);
        seen.push_back(co_await q.count());  // 2, 3, 3
        co_return seen;
    };
    // Traced: the empty queue gives none for dequeue and for peek. After 1 and 2, peek sees 1,
    // dequeue takes 1, and count is 1. The second enqueueUnique(3) is skipped, so count is 2. A
    // plain enqueue of 3 appends the duplicate, so count is 3.
    EXPECT_EQ(detach(body(queue)).wait(),
              (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 1, 1, 1, 2, 3}));
}

TEST(ThreadSafeQueue, ConcurrentProducersLoseNothing) {
    OXThreadSafeQueue<int> queue;
    auto producer = [](OXThreadSafeQueue<int>& q, int base) -> Task<> {
        for (int i = 0; i < 100; ++i) co_await q.enqueue(base + i);
    };
    std::vector<TaskHandle<void>> producers;
    for (int p = 0; p < 8; ++p) producers.push_back(detach(producer(queue, p * 100)));
    for (auto& p : producers) p.wait();
    auto drain = [](OXThreadSafeQueue<int>& q) -> Task<std::vector<int>> {
        std::vector<int> out;
        while (auto v = co_await q.dequeue()) out.push_back(*v);
        co_return out;
    };
    auto all = detach(drain(queue)).wait();
    // Producers interleave, so only the set of values is checked. Producer p adds p*100 to
    // p*100+99, and once sorted the eight ranges must equal 0 through 799, with none lost or
    // repeated.
    std::sort(all.begin(), all.end());
    std::vector<int> expected(800);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace ox
