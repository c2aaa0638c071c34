#pragma once
// A DispatchGroup counts outstanding pieces of work so that something can run,
// or someone can wait, once all of them have finished. enter() adds one, leave()
// takes one away; when the count returns to zero every block registered with
// notify() is submitted to its queue, exactly once. A notify registered while
// the count is zero is submitted at once. Leaving more often than entering is a
// programming error and raises the assertion exception.
//
//   auto group = ox::DispatchGroup::create();
//   auto queue = ox::DispatchQueue::global();
//   group->async(queue, [] { fetchA(); });
//   group->enter();
//   session.fetch(url, [group](auto result) { store(result); group->leave(); });
//   group->notify(queue, [] { join(); });
//   bool done = group->wait(std::chrono::seconds(5));
//
// The leave/notify pair orders memory: writes made before a leave are visible
// to the notify block and to a thread returning from wait. A group whose count
// is above zero keeps itself alive, so dropping it with work outstanding is
// safe; an enter() that is never left keeps it for good.
// Threading: every member may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/dispatch/DispatchBlock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace ox {

namespace detail {
class QueueCore;
}

class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
    struct Passkey {};

public:
    static std::shared_ptr<DispatchGroup> create();
    explicit DispatchGroup(Passkey);
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    void leave();

    // Submits the block to `queue` once the count is zero (at once if it is).
    void notify(const DispatchQueueRef& queue, DispatchBlock block);
    // enter(), then async on `queue` a block that runs `block` and leaves.
    void async(const DispatchQueueRef& queue, DispatchBlock block);

    // Blocks until the count is zero or the timeout passes; true when it emptied.
    bool wait(std::chrono::nanoseconds timeout);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    // Blocks until the count is zero.
    void wait();

    // The current count (a snapshot, for diagnostics and tests).
    std::int64_t count() const;

private:
    friend class detail::QueueCore;  // leaves for a run of its blocks at once
    void leave(std::int64_t times);

    struct State;
    std::shared_ptr<State> state_;
};

using DispatchGroupRef = std::shared_ptr<DispatchGroup>;

}  // namespace ox
