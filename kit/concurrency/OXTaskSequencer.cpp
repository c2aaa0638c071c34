#include "kit/concurrency/OXTaskSequencer.h"

#include <new>
#include <utility>

namespace ox {

namespace {
// Plain data, so that reaching it costs no call; the owner below frees the
// spares when the thread ends and is reached only when a thread keeps its first.
struct SpareFrames {
    static constexpr int kSlots = 2;
    void* block[kSlots] = {};
    std::size_t size[kSlots] = {};
    bool owned = false;
};
[[gnu::tls_model("initial-exec")]] thread_local SpareFrames spareFrames;
struct SpareFramesOwner {
    ~SpareFramesOwner() {
        for (void*& block : spareFrames.block) ::operator delete(std::exchange(block, nullptr));
    }
};
thread_local SpareFramesOwner spareFramesOwner;
// The submission whose operation enter() is running inline on this thread.
[[gnu::tls_model("initial-exec")]] thread_local const void* inlineTurn = nullptr;
}  // namespace

void* sequencer_detail::allocateFrame(std::size_t size) {
    SpareFrames& spares = spareFrames;
    for (int i = 0; i < SpareFrames::kSlots; ++i)
        if (spares.block[i] && spares.size[i] == size) return std::exchange(spares.block[i], nullptr);
    return ::operator new(size);
}

void sequencer_detail::releaseFrame(void* frame, std::size_t size) noexcept {
    SpareFrames& spares = spareFrames;
    for (int i = 0; i < SpareFrames::kSlots; ++i) {
        if (spares.block[i]) continue;
        if (!spares.owned) {
            [[maybe_unused]] SpareFramesOwner& owner = spareFramesOwner;  // registers its destructor
            spares.owned = true;
        }
        spares.block[i] = frame;
        spares.size[i] = size;
        return;
    }
    ::operator delete(frame);
}

Task<bool> OXTaskSequencer::isExecuting() const { co_return entered_.load(std::memory_order_acquire) != 0; }

bool OXTaskSequencer::enter(Turn& turn, std::coroutine_handle<> submitter,
                            const std::shared_ptr<async_detail::TaskState>& state) {
    if (entered_.fetch_add(1, std::memory_order_acq_rel) != 0) {
        turn.submitter = async_detail::Waiter{submitter, state};
        turn.phase.store(Turn::suspended, std::memory_order_relaxed);
        Turn* head = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (last_) {
                last_->next = &turn;
            } else {
                first_ = &turn;
            }
            last_ = &turn;
            if (std::exchange(handoff_, false)) {
                head = std::exchange(first_, first_->next);
                if (!first_) last_ = nullptr;
            }
        }
        // From here on the turn may start and finish on another thread.
        if (head) start(*head, false);
        return true;
    }
    // Idle: the operation starts right here, saving a hop to a queue.
    const void* outer = std::exchange(inlineTurn, &turn);
    start(turn, true);
    inlineTurn = outer;
    if (turn.phase.load(std::memory_order_acquire) == Turn::done) return false;
    // Still running: leave() resumes the submitter once it sees it waiting.
    turn.submitter = async_detail::Waiter{submitter, state};
    int expected = Turn::running;
    return turn.phase.compare_exchange_strong(expected, Turn::suspended, std::memory_order_acq_rel);
}

void OXTaskSequencer::start(Turn& turn, bool here) {
    // An operation may have moved the shared task to a queue of its own.
    if (!operations_->runsOn(global_.get())) operations_->setExecutor(global_);
    OperationDriver driver = turn.operate(turn);
    async_detail::TaskState* operations = operations_.get();
    driver.handle.promise().state = std::move(operations_);
    if (here) {
        async_detail::CurrentScope scope(operations);
        async_detail::resumeHere(driver.handle);
    } else {
        // Queued, not run here: a chain of operations that finish at once would otherwise nest.
        operations->resume(driver.handle);
    }
}

void OXTaskSequencer::leave(Turn& turn) {
    Turn* next = nullptr;
    // Others counted: the next is in the list, or joins it and starts itself.
    if (entered_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        std::lock_guard lock(mutex_);
        if (first_) {
            next = std::exchange(first_, first_->next);
            if (!first_) last_ = nullptr;
        } else {
            handoff_ = true;
        }
    }
    if (next) start(*next, false);
    // Finished inside its own enter() on this thread: nobody waits to be woken.
    if (inlineTurn == &turn) {
        turn.phase.store(Turn::done, std::memory_order_relaxed);
        return;
    }
    // The submitter may go on (and drop the sequencer) from here: touch only `turn`.
    if (turn.phase.exchange(Turn::done, std::memory_order_acq_rel) == Turn::suspended) {
        async_detail::Waiter submitter = std::move(turn.submitter);
        // The submitter continues on the global queue and this is one of its
        // threads: going on here is what the queue would do, without the hop.
        if (submitter.state->runsOn(global_.get()) && global_->isCurrent()) {
            async_detail::CurrentScope scope(submitter.state.get());
            async_detail::resumeHere(submitter.handle);
        } else {
            submitter.resume();
        }
    }
}

}  // namespace ox
