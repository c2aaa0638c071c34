#include "kit/concurrency/OXTaskSequencer.h"

namespace ox {

Task<bool> OXTaskSequencer::isExecuting() const {
    std::lock_guard lock(mutex_);
    co_return isExecuting_;
}

bool OXTaskSequencer::enter(Turn& turn, std::coroutine_handle<> submitter,
                            const std::shared_ptr<async_detail::TaskState>& state) {
    {
        std::lock_guard lock(mutex_);
        if (isExecuting_) {
            turn.submitter = async_detail::Waiter{submitter, state};
            turn.phase.store(Turn::suspended, std::memory_order_relaxed);
            if (last_) {
                last_->next = &turn;
            } else {
                first_ = &turn;
            }
            last_ = &turn;
            // From here on the turn may start and finish on another thread.
            return true;
        }
        isExecuting_ = true;
    }
    // Idle: the operation starts right here, saving a hop to a queue.
    start(turn, true);
    if (turn.phase.load(std::memory_order_acquire) == Turn::done) return false;
    // Still running: leave() resumes the submitter once it sees it waiting.
    turn.submitter = async_detail::Waiter{submitter, state};
    int expected = Turn::running;
    return turn.phase.compare_exchange_strong(expected, Turn::suspended, std::memory_order_acq_rel);
}

void OXTaskSequencer::start(Turn& turn, bool here) {
    // An operation may have moved the shared task to a queue of its own.
    if (!operations_->runsOn(global_.get())) operations_->setExecutor(global_);
    async_detail::Driver driver = turn.operate(turn);
    driver.handle.promise().state = operations_;
    if (here) {
        async_detail::CurrentScope scope(operations_.get());
        driver.handle.resume();
    } else {
        // Queued, not run here: a chain of operations that finish at once would otherwise nest.
        operations_->resume(driver.handle);
    }
}

void OXTaskSequencer::leave(Turn& turn) {
    Turn* next = nullptr;
    {
        // Marking this one finished and taking the next is one step, so no later
        // submission can overtake a waiting one.
        std::lock_guard lock(mutex_);
        if (first_) {
            next = std::exchange(first_, first_->next);
            if (!first_) last_ = nullptr;
        } else {
            isExecuting_ = false;
        }
    }
    if (next) start(*next, false);
    // The submitter may go on (and drop the sequencer) from here: touch only `turn`.
    if (turn.phase.exchange(Turn::done, std::memory_order_acq_rel) == Turn::suspended) {
        async_detail::Waiter submitter = std::move(turn.submitter);
        submitter.resume();
    }
}

}  // namespace ox
