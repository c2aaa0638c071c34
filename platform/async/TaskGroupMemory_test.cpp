// Counts the bytes this test binary holds through operator new, so that a test
// can tell whether a long-lived object keeps what it no longer needs.
#include "platform/async/TaskGroup.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> heldBytes{0};
}

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    heldBytes.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    heldBytes.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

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
            const long before = heldBytes.load();
            co_await startAndTake(group, kChildren);
            co_return heldBytes.load() - before;
        });
    };
    // Keeping each child's state would cost well over a hundred bytes a child.
    EXPECT_LT(detach(growth()).wait(), kChildren * 16);
}

}  // namespace
}  // namespace ox
