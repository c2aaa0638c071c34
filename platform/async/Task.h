#pragma once
// Asynchronous tasks on the work queues: a coroutine type `Task<T>` that
// finishes with a value or an error, detached tasks with a handle to await,
// wait for or cancel, cooperative cancellation that reaches child tasks and
// ends waits early with `CancellationError`, a cancellable `sleep`, one-shot
// continuations that bridge callback code, and `switchTo` for moving the rest
// of a task onto another queue (the base of isolated objects, see Isolated.h).
//
//   ox::Task<int> fetchCount() {
//       co_await ox::sleep(std::chrono::milliseconds(100));   // ends early when cancelled
//       co_return 42;
//   }
//   ox::Task<std::string> describe() { co_return std::to_string(co_await fetchCount()); }
//
//   auto handle = ox::detach(describe());       // starts on the global queue
//   std::string text = handle.wait();           // or: co_await handle.value() inside a task
//
// A task is a chain of awaited coroutines; awaiting a `Task` runs it inline as
// part of the caller's task (same cancellation, same queue). A task resumes
// after a suspension (sleep, continuation, stream, child result) on its
// current queue: the global concurrent queue unless it moved with `switchTo`.
// Cancellation is cooperative: `cancel()` marks the task and its children,
// and ends their pending sleeps and waits; code checks `isCancelled()` or
// calls `checkCancellation()` at its own points.
//
// With g++ before 13, a lambda that captures values must not be written in
// the expression that co_awaits (that compiler destroys its captures twice).
// Name it first, or pass the values as arguments: the entry points that take
// a callable refuse the other form at compile time under that compiler.
//
//   auto save = [record] { return store(record); };
//   co_await sequencer->execute(save);              // not: execute([record] { ... }) here
//   co_await sequencer->execute(store, record);     // store(copy of record)
//
// A chain of tasks that finish without suspending runs in constant stack at
// every optimisation level.
//
// Threading: a `Task` object is owned by one caller and awaited once. A
// `TaskHandle` may be copied and used from any thread; `wait()` blocks the
// calling thread and must not be called from a block of the queue the task
// needs to finish on. Continuations may be resumed from any thread, once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace ox {

// The error with which a cancelled task's waits end.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "the task was cancelled"; }
};

namespace async_detail {

// What one task (detached, or a child of a group) shares among its coroutines.
class TaskState : public std::enable_shared_from_this<TaskState> {
public:
    explicit TaskState(DispatchQueueRef executor);
    ~TaskState();
    TaskState(const TaskState&) = delete;
    TaskState& operator=(const TaskState&) = delete;

    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Marks this task and every child cancelled and runs the cancel handlers once.
    void cancel();
    // Runs `handler` once when the task is cancelled; at once (returning 0) when
    // it already is. Handlers must be short: they only wake waits.
    std::uint64_t onCancel(std::function<void()> handler);
    void removeCancelHandler(std::uint64_t token);

    // A child task: cancelled with this one.
    std::shared_ptr<TaskState> makeChild(DispatchQueueRef executor);

    DispatchQueueRef executor() const;
    void setExecutor(DispatchQueueRef executor);
    // Whether the task continues on `queue`; cheaper than executor() (no copy, no lock).
    bool runsOn(const DispatchQueue* queue) const { return executorAddress_.load(std::memory_order_acquire) == queue; }
    // Continues `h` on the task's queue, as the current task there.
    void resume(std::coroutine_handle<> h);

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    DispatchQueueRef executor_;
    std::atomic<const DispatchQueue*> executorAddress_;  // executor_.get(), for runsOn
    std::vector<std::weak_ptr<TaskState>> children_;
    std::size_t childrenCompacted_ = 8;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers_;
    std::uint64_t nextToken_ = 1;
};

// The task running on this thread, if any.
TaskState* current();

class CurrentScope {
public:
    explicit CurrentScope(TaskState* state);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    TaskState* saved_;
};

struct PromiseBase {
    std::shared_ptr<TaskState> state;
    std::coroutine_handle<> continuation;
};

template <class P>
concept TaskPromise = std::is_base_of_v<PromiseBase, P>;

struct Empty {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;

// A value, an error, or nothing yet.
template <class T>
class Outcome {
public:
    bool ready() const { return value_.index() != 0; }
    void setValue(Stored<T> v) { value_.template emplace<1>(std::move(v)); }
    void setError(std::exception_ptr e) { value_.template emplace<2>(std::move(e)); }
    T take() {
        if (value_.index() == 2) std::rethrow_exception(std::get<2>(value_));
        if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(value_));
    }

private:
    std::variant<std::monostate, Stored<T>, std::exception_ptr> value_;
};

template <class T>
struct ReturnMixin {
    Outcome<T> outcome;
    void return_value(T v) { outcome.setValue(std::move(v)); }
};
template <>
struct ReturnMixin<void> {
    Outcome<void> outcome;
    void return_void() { outcome.setValue(Empty{}); }
};

// Control passes from one coroutine to the next (an awaited task starting,
// a finished one going back to its awaiter) by returning the next handle from
// await_suspend. Optimising compilers make that a jump; g++ below -O2 makes it
// a call, so a long run of such hand-overs on one thread would grow the stack
// without bound. Every resumption therefore goes through resumeHere(), and
// every few hand-overs one returns to it instead, which goes on from there.
struct Trampoline {
    std::coroutine_handle<> pending;  // where resumeHere() goes on
    unsigned handOvers = 0;           // since resumeHere() last had control
};
[[gnu::tls_model("initial-exec")]] extern constinit thread_local Trampoline trampoline;

inline std::coroutine_handle<> handOver(std::coroutine_handle<> next) noexcept {
    Trampoline& t = trampoline;
    if (++t.handOvers < 32) return next;
    t.pending = next;
    return std::noop_coroutine();
}

// Resumes `h` on this thread, and whatever it hands over to, until all of them suspend.
void resumeHere(std::coroutine_handle<> h);

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        auto next = h.promise().continuation;
        return next ? handOver(next) : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

// Resumes a suspended coroutine of a task through the task's queue.
struct Waiter {
    std::coroutine_handle<> handle;
    std::shared_ptr<TaskState> state;
    void resume() const { state->resume(handle); }
};

}  // namespace async_detail

template <class T = void>
class [[nodiscard]] Task {
public:
    using value_type = T;
    struct promise_type : async_detail::PromiseBase, async_detail::ReturnMixin<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        async_detail::FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { this->outcome.setError(std::current_exception()); }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    struct Awaiter {
        std::coroutine_handle<promise_type> handle;
        bool await_ready() const noexcept { return false; }
        template <async_detail::TaskPromise P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> caller) noexcept {
            handle.promise().state = caller.promise().state;
            handle.promise().continuation = caller;
            return async_detail::handOver(handle);
        }
        T await_resume() { return handle.promise().outcome.take(); }
    };
    Awaiter operator co_await() && { return Awaiter{handle_}; }

private:
    explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace async_detail {

// g++ before 13 destroys the captures of a lambda twice when the lambda is a
// temporary in a full-expression that also holds a co_await (it destroys a
// copy in the coroutine frame that was never made, as well as the real one).
// The entry points that take a callable (OXTaskSequencer::execute,
// withContinuation, withTaskGroup, Isolated::run, ox_executeWithRetry)
// therefore refuse, there, to be awaited in the expression that made such a
// callable; naming the callable first, or passing the values it needs as
// arguments, is correct with every compiler.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
inline constexpr bool temporaryCapturesDestroyedTwice = true;
#else
inline constexpr bool temporaryCapturesDestroyedTwice = false;
#endif
// A callable passed as a temporary whose captures need destroying.
template <class F>
inline constexpr bool riskyTemporary = temporaryCapturesDestroyedTwice && !std::is_lvalue_reference_v<F> &&
                                       !std::is_trivially_destructible_v<std::remove_cvref_t<F>>;
template <class>
inline constexpr bool dependentFalse = false;

#define OX_ASYNC_TEMPORARY_CALLABLE_MESSAGE                                                                   \
    "g++ before 13 destroys the captures of a lambda written in the same expression as co_await twice. "     \
    "Name the callable in a statement of its own and pass it by name (auto op = [c] { ... }; "               \
    "co_await f(op);), pass the values it needs as arguments (co_await f(op, c)), or keep the task "         \
    "first (ox::Task<T> task = f([c] { ... }); co_await std::move(task);)."

// What an entry point returns for such a callable: a Task that may be kept,
// returned or detached, but not awaited in the expression that made it.
template <class T>
class [[nodiscard]] TaskOfTemporary : public Task<T> {
public:
    explicit TaskOfTemporary(Task<T> task) : Task<T>(std::move(task)) {}
    template <class X = T>
    typename Task<T>::Awaiter operator co_await() && {
        static_assert(dependentFalse<X>, OX_ASYNC_TEMPORARY_CALLABLE_MESSAGE);
        return {};
    }
};
// The task an entry point that takes a callable of type F (as deduced for F&&) returns.
template <class F, class T>
using TaskTaking = std::conditional_t<riskyTemporary<F>, TaskOfTemporary<T>, Task<T>>;

// `f` with `args` bound (copies, passed as lvalues at each call), made outside any coroutine.
template <class F, class... A>
auto bindArguments(F&& f, A&&... args) {
    if constexpr (sizeof...(A) == 0) {
        return std::decay_t<F>(std::forward<F>(f));
    } else {
        return [f = std::decay_t<F>(std::forward<F>(f)), ... values = std::decay_t<A>(std::forward<A>(args))](
                   auto&&... leading) mutable -> decltype(auto) {
            return std::invoke(f, std::forward<decltype(leading)>(leading)..., values...);
        };
    }
}

[[noreturn]] void raiseTaskHandleAwaitedTwice();

// Where a detached task leaves its outcome for whoever waits for it.
template <class T>
class Completion {
public:
    void finish(Outcome<T> outcome) {
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            outcome_ = std::move(outcome);
            done_ = true;
            waiter = std::exchange(waiter_, std::nullopt);
        }
        finished_.notify_all();
        if (waiter) waiter->resume();
    }
    // False when already done (the caller goes on without suspending).
    bool suspend(Waiter waiter) {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        if (waiter_) raiseTaskHandleAwaitedTwice();
        waiter_ = std::move(waiter);
        return true;
    }
    bool done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    T blockingTake() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_; });
        return outcome_.take();
    }
    T take() {
        std::lock_guard lock(mutex_);
        return outcome_.take();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    Outcome<T> outcome_;
    std::optional<Waiter> waiter_;
};

// Self-destroying coroutine that runs a task to its end for a Completion.
struct Driver {
    struct promise_type : PromiseBase {
        Driver get_return_object() { return Driver{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class T, class Sink>
Driver drive(Task<T> task, Sink sink) {
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.setValue(Empty{});
        } else {
            outcome.setValue(co_await std::move(task));
        }
    } catch (...) {
        outcome.setError(std::current_exception());
    }
    sink(std::move(outcome));
}

// Runs `task` as the task `state` stands for; `sink` receives its outcome.
template <class T, class Sink>
void start(Task<T> task, const std::shared_ptr<TaskState>& state, Sink sink) {
    Driver driver = drive(std::move(task), std::move(sink));
    driver.handle.promise().state = state;
    state->resume(driver.handle);
}

// Gives the awaiting task's state without suspending.
struct CurrentStateAwaiter {
    std::shared_ptr<TaskState> state;
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> caller) noexcept {
        state = caller.promise().state;
        return false;
    }
    std::shared_ptr<TaskState> await_resume() { return std::move(state); }
};

}  // namespace async_detail

// A running detached task.
template <class T>
class TaskHandle {
public:
    TaskHandle(std::shared_ptr<async_detail::TaskState> state,
               std::shared_ptr<async_detail::Completion<T>> completion)
        : state_(std::move(state)), completion_(std::move(completion)) {}

    void cancel() const { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }
    bool isFinished() const { return completion_->done(); }

    // Blocks the calling thread until the task ends; its value or its error.
    // Take the outcome once, by wait() or value().
    T wait() const { return completion_->blockingTake(); }

    struct ValueAwaiter {
        std::shared_ptr<async_detail::Completion<T>> completion;
        bool await_ready() const { return completion->done(); }
        template <async_detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> caller) {
            return completion->suspend(async_detail::Waiter{caller, caller.promise().state});
        }
        T await_resume() { return completion->take(); }
    };
    // Inside a task: `co_await handle.value()`. Cancelling the awaiting task
    // does not cancel this one (it is not a child). One task awaits a handle:
    // a second one awaiting it while the first still waits raises the
    // parameter assertion ("a task handle is awaited by one task at a time").
    ValueAwaiter value() const { return ValueAwaiter{completion_}; }

private:
    std::shared_ptr<async_detail::TaskState> state_;
    std::shared_ptr<async_detail::Completion<T>> completion_;
};

// Starts `task` as a new top-level task on `executor` (the global queue when absent).
template <class T>
TaskHandle<T> detach(Task<T> task, DispatchQueueRef executor = nullptr) {
    auto state = std::make_shared<async_detail::TaskState>(executor ? std::move(executor) : DispatchQueue::global());
    auto completion = std::make_shared<async_detail::Completion<T>>();
    async_detail::start(std::move(task), state,
                        [completion](async_detail::Outcome<T> outcome) { completion->finish(std::move(outcome)); });
    return TaskHandle<T>(std::move(state), std::move(completion));
}

// Like detach, but runs the task on the calling thread up to its first
// suspension before returning (a task that never suspends has finished by
// then); it continues on `executor` afterwards. Saves the hop to the queue
// where the caller starts work it hands off at once. The caller's current
// task, if any, is restored when this returns.
template <class T>
TaskHandle<T> detachEagerly(Task<T> task, DispatchQueueRef executor = nullptr) {
    auto state = std::make_shared<async_detail::TaskState>(executor ? std::move(executor) : DispatchQueue::global());
    auto completion = std::make_shared<async_detail::Completion<T>>();
    async_detail::Driver driver = async_detail::drive(
        std::move(task), [completion](async_detail::Outcome<T> outcome) { completion->finish(std::move(outcome)); });
    driver.handle.promise().state = state;
    {
        async_detail::CurrentScope scope(state.get());
        async_detail::resumeHere(driver.handle);
    }
    return TaskHandle<T>(std::move(state), std::move(completion));
}

// Inside a task.
inline async_detail::CurrentStateAwaiter currentTaskState() { return {}; }
// Whether the task running on this thread was cancelled (false outside tasks).
bool isCancelled();
// Throws CancellationError when the task running on this thread was cancelled.
void checkCancellation();

// Suspends the task for `duration` on `clock` (the steady clock when absent).
// Ends early with CancellationError when the task is cancelled; throws it at
// once when the task already is. A zero or negative duration still yields the
// thread; a huge one never ends by itself.
struct SleepAwaiter {
    DispatchClock::duration duration;
    std::shared_ptr<DispatchClock> clock;
    struct Shared;
    std::shared_ptr<Shared> shared;

    bool await_ready() const noexcept { return false; }
    template <async_detail::TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> caller) {
        return suspend(caller, caller.promise().state);
    }
    void await_resume() const;

private:
    bool suspend(std::coroutine_handle<> caller, const std::shared_ptr<async_detail::TaskState>& state);
};

template <class Rep, class Period>
SleepAwaiter sleep(std::chrono::duration<Rep, Period> duration, std::shared_ptr<DispatchClock> clock = nullptr) {
    using D = DispatchClock::duration;
    D d;
    if constexpr (std::is_floating_point_v<Rep>) {
        const long double nanos = std::chrono::duration<long double, std::nano>(duration).count();
        d = !(nanos == nanos) || nanos >= static_cast<long double>(D::max().count()) ? D::max()
            : nanos <= 0                                                          ? D::zero()
                                                                                   : D(static_cast<D::rep>(nanos));
    } else {
        d = duration > std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(D::max())
                ? D::max()
                : std::chrono::duration_cast<D>(duration);
    }
    return SleepAwaiter{d, std::move(clock), nullptr};
}

// Moves the rest of the awaiting task onto `queue` (resuming there).
struct SwitchAwaiter {
    DispatchQueueRef queue;
    bool await_ready() const noexcept { return false; }
    template <async_detail::TaskPromise P>
    void await_suspend(std::coroutine_handle<P> caller) {
        const auto& state = caller.promise().state;
        state->setExecutor(queue);
        state->resume(caller);
    }
    void await_resume() const noexcept {}
};
inline SwitchAwaiter switchTo(DispatchQueueRef queue) { return SwitchAwaiter{std::move(queue)}; }

// One-shot continuation: the bridge from callback code into a task. Resume it
// exactly once, from any thread; a second resume raises the parameter
// assertion, and dropping the last copy without resuming ends the wait with
// std::logic_error("continuation dropped without being resumed").
template <class T>
class Continuation {
    struct State {
        std::mutex mutex;
        bool resumed = false;
        bool suspended = false;  // the awaiting task committed to suspending
        async_detail::Outcome<T> outcome;
        std::optional<async_detail::Waiter> waiter;
    };
    // Shared by every copy of one continuation; the last copy going away unresumed ends the wait.
    struct Owner {
        explicit Owner(std::shared_ptr<State> s) : state(std::move(s)) {}
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        std::shared_ptr<State> state;
        ~Owner() {
            if (!state) return;
            bool resumed;
            {
                std::lock_guard lock(state->mutex);
                resumed = state->resumed;
            }
            if (!resumed)
                deliver(state, [](auto& o) {
                    o.setError(std::make_exception_ptr(std::logic_error("continuation dropped without being resumed")));
                });
        }
    };

public:
    template <class V = async_detail::Stored<T>>
    void resume(V value = {}) const {
        deliver(owner_->state, [&](auto& o) { o.setValue(async_detail::Stored<T>(std::move(value))); }, true);
    }
    void resumeThrowing(std::exception_ptr error) const {
        deliver(owner_->state, [&](auto& o) { o.setError(std::move(error)); }, true);
    }

    struct Awaiter {
        std::function<void(Continuation)> body;
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return false; }
        template <async_detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> caller) {
            auto local = state = std::make_shared<State>();
            local->waiter = async_detail::Waiter{caller, caller.promise().state};
            Continuation continuation(std::make_shared<Owner>(local));
            // The body may resume at once, on this or another thread; until the
            // task commits to suspending below, a resume only leaves the outcome.
            body(std::move(continuation));
            std::lock_guard lock(local->mutex);
            if (local->outcome.ready()) return false;
            local->suspended = true;
            return true;
        }
        T await_resume() { return state->outcome.take(); }
    };

private:
    explicit Continuation(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}

    template <class Set>
    static void deliver(const std::shared_ptr<State>& state, Set set, bool fromResume = false);

    std::shared_ptr<Owner> owner_;
};

[[noreturn]] void raiseContinuationResumedTwice();

template <class T>
template <class Set>
void Continuation<T>::deliver(const std::shared_ptr<State>& state, Set set, bool fromResume) {
    std::optional<async_detail::Waiter> waiter;
    {
        std::lock_guard lock(state->mutex);
        if (state->resumed) {
            if (fromResume) raiseContinuationResumedTwice();
            return;
        }
        state->resumed = true;
        set(state->outcome);
        if (state->suspended) waiter = std::exchange(state->waiter, std::nullopt);
    }
    if (waiter) waiter->resume();
}

// Inside a task: `T v = co_await ox::withContinuation<T>([](ox::Continuation<T> c) { ... c.resume(v); });`
// With arguments, body is called as body(continuation, args...) (the
// arguments copied first). Cancelling the awaiting task does not end this
// wait: only a resume (or dropping every copy) does; a body that should stop
// on cancellation resumes from a cancel handler of its own.
template <class T, class F, class... A>
typename Continuation<T>::Awaiter withContinuation(F&& body, A&&... args) {
    static_assert(!async_detail::riskyTemporary<F>, OX_ASYNC_TEMPORARY_CALLABLE_MESSAGE);
    return typename Continuation<T>::Awaiter{
        std::function<void(Continuation<T>)>(async_detail::bindArguments(std::forward<F>(body), std::forward<A>(args)...)),
        nullptr};
}

}  // namespace ox
