#include "kit/concurrency/OXStreamedValue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "kit/concurrency/internal/StreamReading.h"

namespace ox {
namespace {

using testing::drain;
using testing::take;

TEST(StreamedValue, ObserversStartWithTheLatestValue) {
    auto [value, input] = OXStreamedValue<int>::makeStreamedValue(0);
    EXPECT_EQ(value->value(), 0);
    auto early = value->createStream();
    input.yield(1);
    input.yield(2);
    EXPECT_EQ(detach(take(&early, 3)).wait(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(value->value(), 2);  // set before it is passed on
    auto late = value->createStream();
    input.yield(3);
    EXPECT_EQ(detach(take(&late, 2)).wait(), (std::vector<int>{2, 3}));
    EXPECT_EQ(detach(take(&early, 1)).wait(), (std::vector<int>{3}));

    // When the input ends, observers end after what they hold.
    input.finish();
    EXPECT_EQ(detach(take(&early, 1)).wait(), std::vector<int>{});
    EXPECT_EQ(value->value(), 3);
}

TEST(StreamedValue, DestroyingItEndsObserversAndStopsReadingItsInput) {
    auto [value, input] = OXStreamedValue<int>::makeStreamedValue(7);
    std::promise<StreamTermination> inputEnded;
    input.setOnTermination([&](StreamTermination why) { inputEnded.set_value(why); });
    auto observer = value->createStream();
    EXPECT_EQ(detach(take(&observer, 1)).wait(), std::vector<int>{7});
    value.reset();
    EXPECT_EQ(detach(take(&observer, 1)).wait(), std::vector<int>{});
    // The cancelled reading task gave up its input.
    EXPECT_EQ(inputEnded.get_future().get(), StreamTermination::cancelled);
    EXPECT_EQ(input.yield(8), AsyncStream<int>::YieldResult::terminated);
}

// The replay used to change in a later step than the value, by the
// multicaster's own task: a new observer could start with an older value, and
// one of a value destroyed at once could end with none. Each round gives that
// window a chance.
TEST(StreamedValue, ANewObserverStartsWithTheValueThatCanBeRead) {
    for (int round = 0; round < 300; ++round) {
        auto [value, input] = OXStreamedValue<int>::makeStreamedValue(0);
        input.yield(1);
        input.yield(2);
        while (value->value() != 2) std::this_thread::yield();
        auto observer = value->createStream();
        ASSERT_EQ(detach(take(&observer, 1)).wait(), std::vector<int>{2}) << "round " << round;

        auto shortLived = OXStreamedValue<int>::makeStreamedValue(7);
        auto last = shortLived.streamedValue->createStream();
        shortLived.streamedValue.reset();
        ASSERT_EQ(detach(drain(std::move(last))).wait(), std::vector<int>{7}) << "round " << round;
    }
}

}  // namespace
}  // namespace ox
