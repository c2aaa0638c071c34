#include "platform/dispatch/DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/dispatch/internal/WorkerPool.h"

namespace ox {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    std::int64_t count = 0;
    std::uint64_t emptyings = 0;  // times the count returned to zero
    std::vector<std::pair<DispatchQueueRef, DispatchBlock>> notifications;
};

std::shared_ptr<DispatchGroup> DispatchGroup::create() { return std::make_shared<DispatchGroup>(Passkey{}); }

DispatchGroup::DispatchGroup(Passkey) : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<DispatchQueueRef, DispatchBlock>> ready;
    std::int64_t before;
    {
        std::lock_guard lock(state_->mutex);
        before = state_->count;
        if (before > 0 && --state_->count == 0) {
            ++state_->emptyings;
            ready.swap(state_->notifications);
            state_->emptied.notify_all();
        }
    }
    OX_ASSERT(before > 0, "Unbalanced call to DispatchGroup::leave()");
    for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void DispatchGroup::notify(const DispatchQueueRef& queue, DispatchBlock block) {
    OX_PARAMETER_ASSERT(queue != nullptr, "A queue is required");
    OX_PARAMETER_ASSERT(static_cast<bool>(block), "A dispatch block must not be empty");
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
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
    queue->async([group = shared_from_this(), block = std::move(block)]() mutable {
        block();
        block = nullptr;  // release captures before the group may notify
        group->leave();
    });
}

bool DispatchGroup::wait(std::chrono::nanoseconds timeout) {
    return waitUntil(std::chrono::steady_clock::now() + timeout);
}

bool DispatchGroup::waitUntil(std::chrono::steady_clock::time_point deadline) {
    detail::WorkerPool::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    const auto start = state_->emptyings;
    return state_->emptied.wait_until(lock, deadline,
                                      [&] { return state_->count == 0 || state_->emptyings != start; });
}

void DispatchGroup::wait() {
    detail::WorkerPool::BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    const auto start = state_->emptyings;
    state_->emptied.wait(lock, [&] { return state_->count == 0 || state_->emptyings != start; });
}

std::int64_t DispatchGroup::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

}  // namespace ox
