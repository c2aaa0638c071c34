#include "kit/concurrency/OXStreamedValue.h"

#include <gtest/gtest.h>

#include <future>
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

}  // namespace
}  // namespace ox
