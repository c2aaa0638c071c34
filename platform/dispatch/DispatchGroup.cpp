#include "platform/dispatch/DispatchGroup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/dispatch/internal/QueueCore.h"
#include "platform/dispatch/internal/WorkerPool.h"

namespace ox {

// The count moves without the lock while it stays above zero; it crosses zero
// (either way) only under the lock, so a holder of the lock sees a zero or a
// nonzero count that stays so, and notifications and waiters never race a
// zero crossing. While the count is above zero the group holds itself, so the
// blocks it waits for need no reference of their own.
struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    std::atomic<std::int64_t> count{0};
    std::shared_ptr<DispatchGroup> self;  // held while the count is above zero
    std::uint64_t emptyings = 0;  // times the count returned to zero
    std::vector<std::pair<DispatchQueueRef, DispatchBlock>> notifications;
};

std::shared_ptr<DispatchGroup> DispatchGroup::create() { return std::make_shared<DispatchGroup>(Passkey{}); }

DispatchGroup::DispatchGroup(Passkey) : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    auto& count = state_->count;
    for (auto c = count.load(std::memory_order_relaxed); c > 0;)
        if (count.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return;
    std::lock_guard lock(state_->mutex);
    if (count.fetch_add(1, std::memory_order_acq_rel) == 0) state_->self = shared_from_this();
}

void DispatchGroup::leave() { leave(1); }

void DispatchGroup::leave(std::int64_t times) {
    auto& count = state_->count;
    for (auto c = count.load(std::memory_order_relaxed); c > times;)
        if (count.compare_exchange_weak(c, c - times, std::memory_order_acq_rel)) return;
    std::shared_ptr<DispatchGroup> lastReference;  // may end this group, so it goes last
    std::vector<std::pair<DispatchQueueRef, DispatchBlock>> ready;
    std::int64_t before;
    {
        std::lock_guard lock(state_->mutex);
        before = count.load(std::memory_order_acquire);
        if (before >= times && count.fetch_sub(times, std::memory_order_acq_rel) == times) {
            ++state_->emptyings;
            ready.swap(state_->notifications);
            state_->emptied.notify_all();
            lastReference = std::move(state_->self);
        }
    }
    OX_ASSERT(before >= times, "Unbalanced call to DispatchGroup::leave()");
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void DispatchGroup::notify(const DispatchQueueRef& queue, DispatchBlock block) {
    OX_PARAMETER_ASSERT(queue != nullptr, "A queue is required");
    OX_PARAMETER_ASSERT(static_cast<bool>(block), "A dispatch block must not be empty");
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count.load(std::memory_order_acquire) > 0) {
            state_->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

void DispatchGroup::async(const DispatchQueueRef& queue, DispatchBlock block) {
    OX_PARAMETER_ASSERT(queue != nullptr, "A queue is required");
    OX_PARAMETER_ASSERT(static_cast<bool>(block), "A dispatch block must not be empty");
    enter();
    // The queue leaves the group once the block has run and its captures are gone.
    queue->core().submit(std::move(block), false, this);
}

bool DispatchGroup::wait(std::chrono::nanoseconds timeout) {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
}

bool DispatchGroup::waitUntil(std::chrono::steady_clock::time_point deadline) {
    detail::WorkerPool::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    const auto start = state_->emptyings;
    return state_->emptied.wait_until(lock, deadline,
                                      [&] { return state_->count.load() == 0 || state_->emptyings != start; });
}

void DispatchGroup::wait() {
    detail::WorkerPool::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    const auto start = state_->emptyings;
    state_->emptied.wait(lock, [&] { return state_->count.load() == 0 || state_->emptyings != start; });
}

std::int64_t DispatchGroup::count() const { return state_->count.load(std::memory_order_acquire); }

}  // namespace ox
