/*
 * Checks that a DispatchBlock keeps exactly one live copy of its callable through move
 * construction and move assignment, runs it as often as called, and destroys it when cleared. It
 * also checks that trivial captures survive a swap and that empty std::function objects and null
 * pointers give empty blocks.
 */
#include "platform/dispatch/DispatchBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>

namespace ox {
namespace {

// Counts live copies of a capture, so moves that leak or double-destroy show.
struct Tracked {
    static inline int live = 0;
    Tracked() { ++live; }
    Tracked(const Tracked&) { ++live; }
    Tracked(Tracked&&) noexcept { ++live; }
    ~Tracked() { --live; }
};

// The block runs twice, so sum ends at twice the capture's value. After both moves exactly one
// Tracked may be alive, and assigning nullptr must destroy it.
template <class Make>
void expectRunsOnceOwnedAndMovable(Make make, int expectedSum) {
    int sum = 0;
    {
        DispatchBlock block = [&sum, c = make()] { sum += c.value(); };
        ASSERT_TRUE(block);
        DispatchBlock moved = std::move(block);
        EXPECT_FALSE(block);  // NOLINT: moved-from state is specified
        DispatchBlock assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved);  // NOLINT
        assigned();
        assigned();
        EXPECT_EQ(Tracked::live, 1);
        assigned = nullptr;
        EXPECT_FALSE(assigned);
        EXPECT_EQ(Tracked::live, 0);
    }
    EXPECT_EQ(sum, 2 * expectedSum);
    EXPECT_EQ(Tracked::live, 0);
}

struct Small {
    Tracked t;
    int v = 3;
    int value() const { return v; }
};
// At 128 bytes of ints, this capture is past the three-pointer inline limit, so its block takes
// the heap path.
struct Large {
    Tracked t;
    std::array<int, 32> v{};
    int value() const { return v[31]; }
};
struct MoveOnly {
    Tracked t;
    std::unique_ptr<int> v = std::make_unique<int>(7);
    int value() const { return *v; }
};

TEST(DispatchBlock, CallablesOfEverySizeRunAndDieExactlyOnce) {
    expectRunsOnceOwnedAndMovable([] { return Small{}; }, 3);
    expectRunsOnceOwnedAndMovable(
        [] {
            Large large;
            large.v[31] = 11;
            return large;
        },
        11);
    expectRunsOnceOwnedAndMovable([] { return MoveOnly{}; }, 7);
}

TEST(DispatchBlock, TrivialCapturesMoveAsBytes) {
    int a = 0;
    long b = 5;
    DispatchBlock block = [&a, b] { a += static_cast<int>(b); };
    DispatchBlock other = [&a] { a += 100; };
    // Both captures are trivially copyable, so swapping moves them by memcpy. After the swap,
    // block adds 100 and other adds 5, giving 105.
    std::swap(block, other);
    block();
    other();
    EXPECT_EQ(a, 105);
}

TEST(DispatchBlock, EmptyCallablesMakeEmptyBlocks) {
    std::function<void()> empty;
    void (*null)() = nullptr;
    EXPECT_FALSE(DispatchBlock(empty));
    EXPECT_FALSE(DispatchBlock(null));
    EXPECT_FALSE(DispatchBlock(nullptr));
    EXPECT_TRUE(DispatchBlock(std::function<void()>([] {})));
}

}  // namespace
}  // namespace ox
