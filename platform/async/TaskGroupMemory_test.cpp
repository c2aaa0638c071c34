// Whether a long-lived task group keeps what it no longer needs, by the bytes
// the heap holds: the sanitizers' allocator or the C library's.
#include "platform/async/TaskGroup.h"

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OX_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OX_SANITIZER_HEAP 1
#endif
#endif
#ifdef OX_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace {
long heldBytes() {
#ifdef OX_SANITIZER_HEAP
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long>(mallinfo2().uordblks);
#endif
}
}  // namespace

namespace ox {
namespace {

Task<int> one() { co_return 1; }

Task<> startAndTake(TaskGroup<int>& group, int children) {
    for (int i = 0; i < children; ++i) {
        group.addTask(one());
        co_await group.next();
    }
}

constexpr int kChildren = 10000;

TEST(TaskGroup, ALongLivedGroupKeepsNothingOfFinishedChildren) {
    auto growth = []() -> Task<long> {
        co_return co_await withTaskGroup<int>([](TaskGroup<int>& group) -> Task<long> {
            co_await startAndTake(group, 1000);
            const long before = heldBytes();
            co_await startAndTake(group, kChildren);
            co_return heldBytes() - before;
        });
    };
    // Keeping each child's state would cost well over a hundred bytes a child.
    EXPECT_LT(detach(growth()).wait(), kChildren * 16);
}

}  // namespace
}  // namespace ox
