#pragma once
// Runs asynchronous operations strictly one after another, in the order their
// submissions reached the sequencer, even when each operation suspends many
// times; every submitter awaits its own operation's value or error.
//
//   auto sequencer = ox::OXTaskSequencer::make();
//   int n = co_await sequencer->execute([]() -> ox::Task<int> { co_await save(); co_return 1; });
//
// Operations run one after another as one task of the sequencer's own, which
// nothing cancels: started on the submitter's thread when the sequencer is
// idle (an operation that never suspends runs there to its end), else on the
// global queue once the previous operation has finished. Cancelling a
// submitter's task neither removes nor interrupts its operation: the submitter
// still waits for the outcome. An operation's error reaches only its submitter
// and the next operation starts as usual. A submitter resumes only after the
// sequencer has moved past its operation. An operation must not submit to its
// own sequencer and await that result: the inner one would wait for the outer
// one forever.
//
// Threading: execute() and isExecuting() are awaited from any task. The
// sequencer's state is one lock-guarded record: every step on it is
// exclusive. Dropping the last reference while work is pending is safe:
// waiting and running submissions hold the sequencer until they are done.
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/async/Task.h"

namespace ox {

class OXTaskSequencer : public std::enable_shared_from_this<OXTaskSequencer> {
    struct Passkey {};

public:
    static std::shared_ptr<OXTaskSequencer> make() { return std::make_shared<OXTaskSequencer>(Passkey{}); }
    explicit OXTaskSequencer(Passkey) {}
    OXTaskSequencer(const OXTaskSequencer&) = delete;
    OXTaskSequencer& operator=(const OXTaskSequencer&) = delete;

    // `operation` is a callable returning Task<T>; it is called once, in its turn.
    template <class F, class T = typename std::invoke_result_t<F&>::value_type>
    Task<T> execute(F operation) {
        return submission<F, T>(shared_from_this(), std::move(operation));
    }

    Task<bool> isExecuting() const;

private:
    // One submission, kept in its submitter's coroutine frame (no allocation
    // of its own); waiting ones form a list under mutex_.
    struct Turn {
        enum Phase : int { running, suspended, done };
        OXTaskSequencer* sequencer = nullptr;
        // Builds the coroutine that runs this turn's operation and keeps its outcome.
        async_detail::Driver (*operate)(Turn&) = nullptr;
        Turn* next = nullptr;  // under mutex_
        // Whether the submitter waits to be resumed (suspended) or is still
        // inside execute on the thread that started the operation (running).
        std::atomic<int> phase{running};
        async_detail::Waiter submitter;
    };
    template <class F, class T>
    struct TypedTurn : Turn {
        F* operation = nullptr;
        async_detail::Outcome<T> outcome;
    };

    struct TurnAwaiter {
        Turn* turn;
        bool await_ready() const noexcept { return false; }
        template <async_detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> caller) {
            return turn->sequencer->enter(*turn, caller, caller.promise().state);
        }
        void await_resume() const noexcept {}
    };

    template <class F, class T>
    static Task<T> submission(std::shared_ptr<OXTaskSequencer> self, F operation) {
        TypedTurn<F, T> turn;
        turn.sequencer = self.get();
        turn.operate = &operate<F, T>;
        turn.operation = &operation;
        co_await TurnAwaiter{&turn};
        if constexpr (std::is_void_v<T>) {
            turn.outcome.take();
        } else {
            co_return turn.outcome.take();
        }
    }

    template <class F, class T>
    static async_detail::Driver operate(Turn& base) {
        auto* turn = static_cast<TypedTurn<F, T>*>(&base);
        try {
            if constexpr (std::is_void_v<T>) {
                co_await (*turn->operation)();
                turn->outcome.setValue(async_detail::Empty{});
            } else {
                turn->outcome.setValue(co_await (*turn->operation)());
            }
        } catch (...) {
            turn->outcome.setError(std::current_exception());
        }
        turn->sequencer->leave(*turn);
    }

    // Starts `turn` at once when idle (false: it has already finished) or queues it.
    bool enter(Turn& turn, std::coroutine_handle<> submitter, const std::shared_ptr<async_detail::TaskState>& state);
    // Moves past `turn` and wakes its submitter when that one waits.
    void leave(Turn& turn);
    void start(Turn& turn, bool here);

    mutable std::mutex mutex_;
    bool isExecuting_ = false;  // under mutex_
    Turn* first_ = nullptr;     // under mutex_; empty while !isExecuting_
    Turn* last_ = nullptr;      // under mutex_
    // The task every operation runs as: never cancelled, and only one operation at a time.
    const DispatchQueueRef global_ = DispatchQueue::global();
    std::shared_ptr<async_detail::TaskState> operations_ = std::make_shared<async_detail::TaskState>(global_);
};

}  // namespace ox
