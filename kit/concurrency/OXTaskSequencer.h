#pragma once
// Runs asynchronous operations strictly one after another, in the order their
// submissions reached the sequencer, even when each operation suspends many
// times; every submitter awaits its own operation's value or error.
//
//   auto sequencer = ox::OXTaskSequencer::make();
//   int n = co_await sequencer->execute([]() -> ox::Task<int> { co_await save(); co_return 1; });
//   int m = co_await sequencer->execute(saveRecord, record);   // saveRecord(record), a copy
//
// Operations run one after another as one task of the sequencer's own, which
// nothing cancels: started on the submitter's thread when the sequencer is
// idle (an operation that never suspends runs there to its end), else on the
// global queue once the previous operation has finished. Cancelling a
// submitter's task neither removes nor interrupts its operation: the submitter
// still waits for the outcome. An operation's error reaches only its submitter
// and the next operation starts as usual. A submitter resumes only after the
// sequencer has moved past its operation, on its own queue (a submitter of the
// global queue goes on right where its operation ended, when that is a thread
// of the global queue too). An operation must not submit to its own sequencer
// and await that result: the inner one would wait for the outer one forever.
//
// Threading: execute() and isExecuting() are awaited from any task. An idle
// sequencer is claimed with one atomic step; the list of waiting submissions
// is lock-guarded. Dropping the last reference while work is pending is safe:
// waiting and running submissions hold the sequencer until they are done.
#include <atomic>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/async/Task.h"

namespace ox {

namespace sequencer_detail {
// Frames of the sequencer's own coroutines: each thread keeps the last couple
// it freed and reuses them for the next of the same size, since an idle
// sequencer makes and ends both per operation on the submitter's thread.
void* allocateFrame(std::size_t size);
void releaseFrame(void* frame, std::size_t size) noexcept;

// As the first parameter of a coroutine returning Task<T>: its frame is recycled.
struct RecycledFrame {};
template <class T>
struct RecycledTaskPromise : Task<T>::promise_type {
    static void* operator new(std::size_t size) { return allocateFrame(size); }
    static void operator delete(void* frame, std::size_t size) noexcept { releaseFrame(frame, size); }
};
// Task<T> makes its handle from the base promise: the frame must not tell them apart.
static_assert(sizeof(RecycledTaskPromise<int>) == sizeof(Task<int>::promise_type) &&
              alignof(RecycledTaskPromise<int>) == alignof(Task<int>::promise_type));
}  // namespace sequencer_detail

class OXTaskSequencer : public std::enable_shared_from_this<OXTaskSequencer> {
    struct Passkey {};

public:
    static std::shared_ptr<OXTaskSequencer> make() { return std::make_shared<OXTaskSequencer>(Passkey{}); }
    explicit OXTaskSequencer(Passkey) {}
    OXTaskSequencer(const OXTaskSequencer&) = delete;
    OXTaskSequencer& operator=(const OXTaskSequencer&) = delete;

    // `operation` is a callable returning Task<T>; it is called once, in its
    // turn, with `args` (copied first) when there are any.
    template <class F, class... A,
              class T = typename std::invoke_result_t<std::decay_t<F>&, std::decay_t<A>&...>::value_type>
    async_detail::TaskTaking<F, T> execute(F&& operation, A&&... args) {
        auto bound = async_detail::bindArguments(std::forward<F>(operation), std::forward<A>(args)...);
        return async_detail::TaskTaking<F, T>(
            submission<decltype(bound), T>({}, shared_from_this(), std::move(bound)));
    }

    Task<bool> isExecuting() const;

private:
    // The coroutine that runs one operation (its frame recycled).
    struct OperationDriver {
        struct promise_type : async_detail::PromiseBase {
            OperationDriver get_return_object() {
                return OperationDriver{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept { return {}; }
            std::suspend_never final_suspend() noexcept { return {}; }
            void return_void() {}
            void unhandled_exception() { std::terminate(); }
            static void* operator new(std::size_t size) { return sequencer_detail::allocateFrame(size); }
            static void operator delete(void* frame, std::size_t size) noexcept {
                sequencer_detail::releaseFrame(frame, size);
            }
        };
        std::coroutine_handle<promise_type> handle;
    };

    // One submission, kept in its submitter's coroutine frame (no allocation
    // of its own); waiting ones form a list under mutex_.
    struct Turn {
        enum Phase : int { running, suspended, done };
        OXTaskSequencer* sequencer = nullptr;
        // Builds the coroutine that runs this turn's operation and keeps its outcome.
        OperationDriver (*operate)(Turn&) = nullptr;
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
    static Task<T> submission(sequencer_detail::RecycledFrame, std::shared_ptr<OXTaskSequencer> self, F operation) {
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
    static OperationDriver operate(Turn& base) {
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
        co_await GiveBackTask{turn->sequencer};
        turn->sequencer->leave(*turn);
    }

    // Lends the operations' task to the running operation's driver and takes
    // it back before the next one starts: one owner at a time, no count to move.
    struct GiveBackTask {
        OXTaskSequencer* sequencer;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<OperationDriver::promise_type> driver) const noexcept {
            sequencer->operations_ = std::move(driver.promise().state);
            return false;
        }
        void await_resume() const noexcept {}
    };

    // Starts `turn` at once when idle (false: it has already finished) or queues it.
    bool enter(Turn& turn, std::coroutine_handle<> submitter, const std::shared_ptr<async_detail::TaskState>& state);
    // Moves past `turn` and wakes its submitter when that one waits.
    void leave(Turn& turn);
    void start(Turn& turn, bool here);

    // Submissions that have entered and not yet left: the running one and the
    // waiting ones. Going from 0 claims the sequencer without the lock.
    std::atomic<std::size_t> entered_{0};
    std::mutex mutex_;
    Turn* first_ = nullptr;  // under mutex_: the waiting ones, in order
    Turn* last_ = nullptr;   // under mutex_
    // Under mutex_: an operation finished while the next submission, already
    // counted, had not joined the list yet; whoever joins first starts the head.
    bool handoff_ = false;
    // The task every operation runs as: never cancelled, and only one operation
    // at a time; held by the running operation's driver while it runs.
    const DispatchQueueRef global_ = DispatchQueue::global();
    std::shared_ptr<async_detail::TaskState> operations_ = std::make_shared<async_detail::TaskState>(global_);
};

}  // namespace ox

template <class T, class... A>
struct std::coroutine_traits<ox::Task<T>, ox::sequencer_detail::RecycledFrame, A...> {
    using promise_type = ox::sequencer_detail::RecycledTaskPromise<T>;
};
