/*
 * Tests a multicaster that copies one input stream to many subscriber streams. Each test builds
 * one with make (multicaster plus producer) or create (over an existing stream), subscribes with
 * createStream, feeds elements, and reads subscribers in detached tasks whose wait() blocks the
 * test thread. The tests cover the replay each buffering policy keeps for late subscribers, a
 * policy applied across a batch, every subscriber getting every element in order, idle or dropped
 * subscribers not blocking others, and destruction ending subscribers after a gap-free prefix.
 */
#include "kit/concurrency/OXAsyncStreamMulticaster.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kit/concurrency/internal/StreamReading.h"

namespace ox {
namespace {

using testing::drain;
using testing::take;

// Inclusive on both ends: range(1, 3) is {1, 2, 3}, and from > to gives an empty vector.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}

TEST(AsyncStreamMulticaster, LateSubscribersGetTheReplayThePolicyKeeps) {
    // "newest 2" keeps {2, 3}, and after 4 arrives it keeps {3, 4}; "oldest 2" keeps the first two
    // and never replaces them, so both replays are {1, 2}.
    struct Row {
        const char* name;
        OXBufferingPolicy policy;
        std::vector<int> replay;          // after 1, 2, 3
        std::vector<int> replayAfterEnd;  // after 1, 2, 3, 4 and the end
    } rows[] = {
        {"newest 2", OXBufferingPolicy::bufferingNewest(2), {2, 3}, {3, 4}},
        {"oldest 2", OXBufferingPolicy::bufferingOldest(2), {1, 2}, {1, 2}},
        {"unbounded", OXBufferingPolicy::unbounded(), {1, 2, 3}, {1, 2, 3, 4}},
        {"newest 0", OXBufferingPolicy::bufferingNewest(0), {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [multicaster, input] = OXAsyncStreamMulticaster<int>::make(row.policy);
        // A probe that has seen 1, 2 and 3 proves they were emitted.
        auto probe = multicaster->createStream();
        for (int i = 1; i <= 3; ++i) input.yield(i);
        // Only once the probe holds 1..3 is `late` made, so its replay is fixed by the policy and
        // not by timing.
        EXPECT_EQ(detach(take(&probe, 3)).wait(), range(1, 3));

        auto late = multicaster->createStream();
        input.yield(4);
        input.finish();
        // A late subscriber gets the replay and then the live 4: for "newest 2" that is {2, 3, 4}.
        auto expected = row.replay;
        expected.push_back(4);
        EXPECT_EQ(detach(drain(std::move(late))).wait(), expected);
        // The probe already took 1..3, so it is not given the replay again; only 4 remains before
        // its end.
        EXPECT_EQ(detach(drain(std::move(probe))).wait(), std::vector<int>{4});
        // After the end: the replay, then the end at once.
        EXPECT_EQ(detach(drain(multicaster->createStream())).wait(), row.replayAfterEnd);
        // Each stream made here was moved into drain and read to its end, so none is counted any
        // longer.
        EXPECT_EQ(multicaster->subscriberCount(), 0u);
    }
}

TEST(AsyncStreamMulticaster, APolicyAppliesAcrossElementsThatArriveTogether) {
    struct Row {
        const char* name;
        OXBufferingPolicy policy;
        std::vector<int> replay;
    } rows[] = {
        {"newest 2", OXBufferingPolicy::bufferingNewest(2), {4, 5}},
        {"newest 9", OXBufferingPolicy::bufferingNewest(9), {1, 2, 3, 4, 5}},
        {"oldest 2", OXBufferingPolicy::bufferingOldest(2), {1, 2}},
        {"unbounded", OXBufferingPolicy::unbounded(), {1, 2, 3, 4, 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Everything is waiting in the input before the multicaster reads it.
        auto [input, producer] = AsyncStream<int>::make();
        // All five elements are queued before the multicaster exists, so they can reach it as one
        // batch that the policy must still trim.
        producer.yieldAll(range(1, 5));
        producer.finish();
        auto multicaster = OXAsyncStreamMulticaster<int>::create(std::move(input), row.policy);
        // Whenever this one came (before or after the batch), its end means the input is done.
        detach(drain(multicaster->createStream())).wait();
        // A stream made after the end gets only the replay: "newest 9" holds more than five slots,
        // so it keeps all five.
        EXPECT_EQ(detach(drain(multicaster->createStream())).wait(), row.replay);
    }
}

TEST(AsyncStreamMulticaster, EverySubscriberGetsEveryElementOnceInOrder) {
    // The replay keeps one element, yet readers subscribed before any yield still get all 2000,
    // because live delivery is not limited by the policy.
    auto [multicaster, input] = OXAsyncStreamMulticaster<int>::make(OXBufferingPolicy::bufferingNewest(1));
    std::vector<TaskHandle<std::vector<int>>> readers;
    for (int i = 0; i < 4; ++i) readers.push_back(detach(drain(multicaster->createStream())));
    std::thread producer([input = input] {
        for (int i = 1; i <= 2000; ++i) input.yield(i);
        input.finish();
    });
    producer.join();
    for (auto& r : readers) EXPECT_EQ(r.wait(), range(1, 2000));
}

TEST(AsyncStreamMulticaster, ADroppedOrIdleSubscriberHoldsUpNoOne) {
    auto [multicaster, input] = OXAsyncStreamMulticaster<int>::make(OXBufferingPolicy::unbounded());
    auto idle = multicaster->createStream();  // never read
    auto reader = multicaster->createStream();
    {
        auto dropped = multicaster->createStream();
        EXPECT_EQ(multicaster->subscriberCount(), 3u);
    }
    EXPECT_EQ(multicaster->subscriberCount(), 2u);
    // `idle` never reads, yet all 10000 reach `reader`, so an unread backlog does not block
    // delivery to the others.
    for (int i = 1; i <= 10000; ++i) input.yield(i);
    EXPECT_EQ(detach(take(&reader, 10000)).wait(), range(1, 10000));
}

TEST(AsyncStreamMulticaster, DestroyingItWhileElementsFlowEndsEverySubscriber) {
    // Twenty rounds give the reset different moments relative to the producer.
    for (int round = 0; round < 20; ++round) {
        auto [multicaster, input] = OXAsyncStreamMulticaster<int>::make(OXBufferingPolicy::bufferingNewest(4));
        auto first = detach(drain(multicaster->createStream()));
        auto second = multicaster->createStream();
        std::thread producer([input = input] {
            // Once the multicaster is gone yield reports terminated, and the producer stops early
            // instead of yielding all 500.
            for (int i = 1; i <= 500; ++i)
                if (input.yield(i) == AsyncStream<int>::YieldResult::terminated) break;
        });
        multicaster.reset();
        producer.join();
        // Each subscriber saw a gap-free prefix and then its end.
        auto got = first.wait();
        // The prefix may have any length, even zero, but must have no gaps: a size of 3 must equal
        // {1, 2, 3}.
        EXPECT_EQ(got, range(1, int(got.size())));
        // `second` was never read before the reset, and it still yields its held prefix and then
        // ends.
        auto rest = detach(drain(std::move(second))).wait();
        EXPECT_EQ(rest, range(1, int(rest.size())));
    }
}

}  // namespace
}  // namespace ox
