/*
 * Implements the out-of-line parts of Task.h: the per-thread current task and trampoline,
 * TaskState's cancellation, child list and executor, the cancellable sleep, and the assertion
 * helpers. TaskState::resume posts a block that makes the task current through CurrentScope and
 * runs resumeHere, which also runs the handles that handOver parks. cancel() swaps the handlers
 * and children out under the mutex and runs them outside it, so a handler may call back into the
 * state. SleepAwaiter races a clock wake-up against a cancel handler through a Shared record;
 * whichever first sets done resumes the task, and the other is undone.
 */
#include "platform/async/Task.h"

#include "platform/async/Isolated.h"

#include <algorithm>

#include "platform/core/Exception.h"

namespace ox {
namespace async_detail {
namespace {
// Initial-exec: read around every operation a sequencer runs inline, and a call
// to resolve the variable would cost more than the rest of that step.
[[gnu::tls_model("initial-exec")]] thread_local TaskState* currentTask = nullptr;
}

constinit thread_local Trampoline trampoline;

void resumeHere(std::coroutine_handle<> h) {
    Trampoline& t = trampoline;
    // A nested resumeHere gets its own count and pending slot, and restores the outer ones so the
    // outer loop still finds its own parked handle.
    const Trampoline outer = std::exchange(t, Trampoline{});  // a resumption from inside another
    for (;;) {
        h.resume();
        // pending is set only when handOver reaches 32 hand-overs and returns the no-op handle.
        // The loop then continues from the parked handle with a fresh count, instead of going
        // deeper into the stack.
        if (!t.pending) break;
        h = std::exchange(t.pending, nullptr);
        t.handOvers = 0;
    }
    t = outer;
}

TaskState::TaskState(DispatchQueueRef executor)
    : executor_(std::move(executor)), executorAddress_(executor_.get()) {}

TaskState::~TaskState() = default;

void TaskState::cancel() {
    // The exchange makes cancel idempotent: only the first call runs the handlers and cancels the
    // children.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers;
    std::vector<std::weak_ptr<TaskState>> children;
    {
        std::lock_guard lock(mutex_);
        handlers.swap(handlers_);
        children.swap(children_);
    }
    // The handlers run outside the lock, so they may call removeCancelHandler or resume without
    // deadlocking.
    for (auto& [token, handler] : handlers) handler();
    for (auto& weak : children)
        if (auto child = weak.lock()) child->cancel();
}

std::uint64_t TaskState::onCancel(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        // cancel() sets the flag before it takes this mutex to swap the list. A handler is
        // therefore either added here and swapped out there, or run below: never both, never
        // neither.
        if (!isCancelled()) {
            // Tokens start at 1, so 0 means the handler already ran. Callers test for 0 before
            // removing a handler.
            const std::uint64_t token = nextToken_++;
            handlers_.emplace_back(token, std::move(handler));
            return token;
        }
    }
    handler();
    return 0;
}

void TaskState::removeCancelHandler(std::uint64_t token) {
    // Declared before the lock, so it is destroyed after the lock is released; the handler's
    // captures may hold the last reference to other state.
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.first == token; });
    // A token that is absent, because cancel() already took it, is ignored.
    if (it == handlers_.end()) return;
    dropped = std::move(it->second);
    handlers_.erase(it);
}

std::shared_ptr<TaskState> TaskState::makeChild(DispatchQueueRef executor) {
    auto child = std::make_shared<TaskState>(std::move(executor));
    {
        std::lock_guard lock(mutex_);
        if (!isCancelled()) {
            // Finished children leave expired entries; sweep them as the list doubles.
            if (children_.size() >= childrenCompacted_) {
                std::erase_if(children_, [](const auto& w) { return w.expired(); });
                childrenCompacted_ = std::max<std::size_t>(8, children_.size() * 2);
            }
            children_.push_back(child);
            return child;
        }
    }
    // When the parent is already cancelled, the child is cancelled at once and never stored.
    child->cancel();
    return child;
}

DispatchQueueRef TaskState::executor() const {
    std::lock_guard lock(mutex_);
    return executor_;
}

void TaskState::setExecutor(DispatchQueueRef executor) {
    std::lock_guard lock(mutex_);
    executor_ = std::move(executor);
    executorAddress_.store(executor_.get(), std::memory_order_release);
}

void TaskState::resume(std::coroutine_handle<> h) {
    // The shared_ptr keeps the state alive until the block runs on the executor's queue.
    executor()->async([self = shared_from_this(), h] {
        CurrentScope scope(self.get());
        resumeHere(h);
    });
}

TaskState* current() { return currentTask; }

CurrentScope::CurrentScope(TaskState* state) : saved_(currentTask) { currentTask = state; }
CurrentScope::~CurrentScope() { currentTask = saved_; }

void raiseTaskHandleAwaitedTwice() {
    raiseParameterAssertion("!waiter", "TaskHandle::value", __FILE__, __LINE__,
                            "a task handle is awaited by one task at a time");
}

}  // namespace async_detail

bool isCancelled() {
    auto* task = async_detail::current();
    return task && task->isCancelled();
}

void checkCancellation() {
    if (isCancelled()) throw CancellationError();
}

void raiseContinuationResumedTwice() {
    raiseParameterAssertion("!resumed", "Continuation::resume", __FILE__, __LINE__,
                            "a continuation was resumed a second time");
}

void Isolated::assertIsolated(std::string_view operation) const {
    if (!queue_->isCurrent())
        raiseAssertion("isCurrent()", operation, __FILE__, __LINE__,
                       "called off the queue of " + queue_->label() + ", which owns this object");
}

// Shared is held by both the cancel handler and the clock wake-up, so it outlives whichever fires
// second.
struct SleepAwaiter::Shared {
    std::mutex mutex;
    bool done = false;
    bool cancelled = false;
    bool hasWakeup = false;
    std::uint64_t wakeupToken = 0;
    std::uint64_t cancelToken = 0;
    std::coroutine_handle<> handle;
    std::shared_ptr<async_detail::TaskState> state;
    std::shared_ptr<DispatchClock> clock;

    // The first of wake-up and cancellation resumes the task; the other is undone.
    static void finish(const std::shared_ptr<Shared>& s, bool cancelled) {
        std::uint64_t cancelToken = 0, wakeupToken = 0;
        bool hasWakeup;
        {
            std::lock_guard lock(s->mutex);
            if (s->done) return;
            s->done = true;
            s->cancelled = cancelled;
            cancelToken = s->cancelToken;
            wakeupToken = s->wakeupToken;
            hasWakeup = s->hasWakeup;
        }
        if (cancelled) {
            // When cancelled, the wake-up is cancelled if it was already recorded. When woken, the
            // cancel handler is removed instead.
            if (hasWakeup) s->clock->cancelWakeup(wakeupToken);
        } else if (cancelToken) {
            s->state->removeCancelHandler(cancelToken);
        }
        s->state->resume(s->handle);
    }
};

bool SleepAwaiter::suspend(std::coroutine_handle<> caller, const std::shared_ptr<async_detail::TaskState>& state) {
    auto s = shared = std::make_shared<Shared>();
    s->handle = caller;
    s->state = state;
    s->clock = clock ? clock : DispatchClock::steady();
    const auto now = s->clock->now();
    // The deadline saturates rather than overflowing. A huge duration gives time_point::max, which
    // means no wake-up is scheduled and only cancellation ends the sleep.
    const auto deadline = duration >= DispatchClock::time_point::max() - now ? DispatchClock::time_point::max()
                                                                            : now + duration;
    const bool forever = deadline == DispatchClock::time_point::max();
    // From here on the task may be resumed on another thread: touch only `s`.
    const std::uint64_t cancelToken = state->onCancel([s] { Shared::finish(s, true); });
    {
        std::lock_guard lock(s->mutex);
        // The handler already ran, because the task was cancelled and onCancel ran it at once.
        // finish has posted the resume, so the task must stay suspended.
        if (s->done) return true;
        s->cancelToken = cancelToken;
    }
    if (forever) return true;
    const std::uint64_t wakeup = s->clock->scheduleWakeup(deadline, [s] { Shared::finish(s, false); });
    bool undo = false;
    {
        std::lock_guard lock(s->mutex);
        if (s->done) {
            // If cancellation won before the wake-up token was stored, finish could not cancel it,
            // so it is undone here.
            undo = s->cancelled;
        } else {
            s->wakeupToken = wakeup;
            s->hasWakeup = true;
        }
    }
    if (undo) s->clock->cancelWakeup(wakeup);
    return true;
}

void SleepAwaiter::await_resume() const {
    std::lock_guard lock(shared->mutex);
    if (shared->cancelled) throw CancellationError();
}

}  // namespace ox
