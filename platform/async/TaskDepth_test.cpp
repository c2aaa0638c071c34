// Built without optimisation (see CMakeLists.txt): there a hand-over from one
// coroutine to the next is a real call, so long runs of them show whether the
// stack stays flat.
#include "platform/async/Task.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

// Deep enough to overflow a thread's stack when every hand-over nests.
constexpr int kDepth = 200000;

Task<int> one() { co_return 1; }

Task<long> sumOfOnes(int n) {
    long sum = 0;
    for (int i = 0; i < n; ++i) sum += co_await one();
    co_return sum;
}

Task<int> nested(int depth) {
    if (depth == 0) co_return 0;
    co_return 1 + co_await nested(depth - 1);
}

TEST(TaskDepth, TasksThatFinishAtOnceDoNotGrowTheStack) {
    EXPECT_EQ(detach(sumOfOnes(kDepth)).wait(), kDepth);
    EXPECT_EQ(detach(nested(kDepth)).wait(), kDepth);
    // Run eagerly, on this thread, as a sequencer starts its operations.
    EXPECT_EQ(detachEagerly(sumOfOnes(kDepth)).wait(), kDepth);
}

}  // namespace
}  // namespace ox
