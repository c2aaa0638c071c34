/*
 * Tests for ox_map, ox_filter, ox_skipProgress and ox_collect. The streams come from numbers(),
 * which fills and finishes them up front, and collect() reads each sequence to its end. Detached
 * tasks run the work and the test blocks on wait(). The tests check that transforms run lazily one
 * element at a time with plain and Task-returning callables, that an error is thrown once before
 * the sequence ends, that skipProgress keeps only results, and that ox_collect returns values in
 * finishing order and rethrows a child's failure.
 */
#include "kit/concurrency/OXAsyncStreamOperations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/AsyncStream.h"

namespace ox {
namespace {

using namespace std::chrono_literals;

// Every value is yielded before the stream is returned; with finish false this function sends no
// end.
AsyncStream<int> numbers(std::vector<int> values, bool finish = true) {
    auto [stream, producer] = AsyncStream<int>::make();
    for (int v : values) producer.yield(v);
    if (finish) producer.finish();
    return std::move(stream);
}

// Takes the sequence by value, so a moved-in sequence is owned by the coroutine; an error from
// next() leaves the task and surfaces at wait().
template <class S>
Task<std::vector<OXSequenceElement<S>>> collect(S sequence) {
    std::vector<OXSequenceElement<S>> out;
    while (auto v = co_await sequence.next()) out.push_back(std::move(*v));
    co_return out;
}

TEST(StreamOperations, MapAndFilterTransformOnDemand) {
    // The counter is shared, so the copy of the lambda held inside `mapped` counts into the one
    // the test reads.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto mapped = ox_map(numbers({1, 2, 3}), [calls](int x) {
        ++*calls;
        return std::to_string(x * 10);
    });
    // Takes a pointer so that `mapped` stays with the test and collect can continue from the
    // second element.
    auto first = [](decltype(mapped)* m) -> Task<std::optional<std::string>> { co_return co_await m->next(); };
    EXPECT_EQ(detach(first(&mapped)).wait(), "10");
    EXPECT_EQ(calls->load(), 1);  // nothing is read ahead
    EXPECT_EQ(detach(collect(std::move(mapped))).wait(), (std::vector<std::string>{"20", "30"}));

    // sleep(0s) makes the transform suspend, so the awaited Task branch of ox_map is used.
    auto asyncMapped = ox_map(numbers({1, 2}), [](int x) -> Task<int> {
        co_await sleep(0s);
        co_return x + 100;
    });
    EXPECT_EQ(detach(collect(std::move(asyncMapped))).wait(), (std::vector<int>{101, 102}));

    auto even = ox_filter(numbers({1, 2, 3, 4}), [](int x) -> Task<bool> { co_return x % 2 == 0; });
    EXPECT_EQ(detach(collect(std::move(even))).wait(), (std::vector<int>{2, 4}));
    // With the predicate never true, the filter reads all three elements and ends, giving an empty
    // vector.
    auto none = ox_filter(numbers({1, 2, 3}), [](int) { return false; });
    EXPECT_EQ(detach(collect(std::move(none))).wait(), std::vector<int>{});
    // The filter drops 2 and the map negates the rest: {1, 3} becomes {-1, -3}.
    auto chained = ox_map(ox_filter(numbers({1, 2, 3}), [](int x) { return x != 2; }), [](int x) { return -x; });
    EXPECT_EQ(detach(collect(std::move(chained))).wait(), (std::vector<int>{-1, -3}));
}

TEST(StreamOperations, AFailureEndsTheSequenceWithThatError) {
    auto failing = ox_map(numbers({1, 2, 3}), [](int x) {
        if (x == 2) throw std::runtime_error("bad 2");
        return x;
    });
    auto run = [](decltype(failing)* s) -> Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        // Three calls: 1 passes, 2 throws "bad 2" and ends the sequence, and the third call gives
        // none although 3 is still in the source.
        for (int i = 0; i < 3; ++i) {
            try {
                auto v = co_await s->next();
                seen.push_back(v ? std::to_string(*v) : "end");
            } catch (const std::runtime_error& e) {
                seen.push_back(e.what());
            }
        }
        co_return seen;
    };
    EXPECT_EQ(detach(run(&failing)).wait(), (std::vector<std::string>{"1", "bad 2", "end"}));

    // A failing source ends a filter the same way.
    auto failingSource = ox_filter(ox_map(numbers({1}), [](int) -> int { throw std::logic_error("source"); }),
                                   [](int) { return true; });
    // The inner map's error passes through the filter's next() and out of collect, so wait()
    // rethrows it.
    EXPECT_THROW(detach(collect(std::move(failingSource))).wait(), std::logic_error);
}

TEST(StreamOperations, SkipProgressKeepsEveryResultOnly) {
    using P = OXProgressValue<std::string>;
    auto [stream, producer] = AsyncStream<P>::make();
    // progress(1) is still progress, not a result, so only "r" and "s" remain, in their order.
    for (auto p : {P::progress(0.1), P::progress(0.5), P::result("r"), P::progress(1), P::result("s")})
        producer.yield(p);
    producer.finish();
    EXPECT_EQ(detach(collect(ox_skipProgress(std::move(stream)))).wait(), (std::vector<std::string>{"r", "s"}));
}

TEST(StreamOperations, CollectGathersChildrenInCompletionOrder) {
    // A manual clock: sleeping children wake only when the test advances it.
    auto clock = std::make_shared<ManualDispatchClock>();
    // Sleeps `after` seconds on the given clock; a negative value throws after waking.
    auto delayed = [](std::shared_ptr<DispatchClock> c, int value, int after) -> Task<int> {
        co_await sleep(std::chrono::seconds(after), c);
        if (value < 0) throw std::runtime_error("child failed");
        co_return value;
    };
    auto gather = [&](std::vector<std::pair<int, int>> children) -> Task<std::vector<int>> {
        return withTaskGroup<int>([=](TaskGroup<int>& group) -> Task<std::vector<int>> {
            for (auto [value, after] : children) group.addTask(delayed(clock, value, after));
            return ox_collect(group);
        });
    };
    // A serial queue runs the children one at a time, so finishing order is wake-up order.
    auto handle = detach(gather({{1, 2}, {2, 3}, {3, 1}}), DispatchQueue::serial("collect"));
    // Waits until all three children sleep, so no advance can come before a sleep starts.
    clock->waitForPendingWakeups(3);
    // One second per step wakes one child at a time: 3 at 1s, 1 at 2s and 2 at 3s, giving {3, 1,
    // 2}.
    for (int i = 0; i < 3; ++i) clock->advance(1s);
    EXPECT_EQ(handle.wait(), (std::vector<int>{3, 1, 2}));

    auto failing = detach(gather({{1, 1}, {-1, 2}, {3, 30}}), DispatchQueue::serial("collect"));
    clock->waitForPendingWakeups(3);
    // Two seconds wake the first two children: 1 finishes and -1 throws, while the third child
    // still sleeps for 30s.
    clock->advance(2s);
    EXPECT_THROW(failing.wait(), std::runtime_error);  // the slow child was cancelled, not waited for
}

}  // namespace
}  // namespace ox
