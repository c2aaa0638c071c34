#pragma once
// Isolated objects: an object whose every operation runs on its own serial
// queue, so its state needs no lock. Callers in other tasks await the
// operation; the caller then continues on its own queue. Code meant to run
// only on the object's queue states it with `assertIsolated`, which raises
// when called from anywhere else.
//
//   class Counter {
//   public:
//       ox::Task<int> increment() { return isolation_.run([this] { return ++count_; }); }
//   private:
//       ox::Isolated isolation_{"Counter"};
//       int count_ = 0;   // touched only on isolation_'s queue
//   };
//
// Threading: run() is awaited from any task; the object must outlive the
// operations it started.
#include <string>

#include "platform/async/Task.h"

namespace ox {

class Isolated {
public:
    explicit Isolated(std::string label) : queue_(DispatchQueue::serial(std::move(label))) {}

    const DispatchQueueRef& queue() const { return queue_; }
    bool isCurrent() const { return queue_->isCurrent(); }
    // Raises the assertion exception naming `operation` off the object's queue.
    void assertIsolated(std::string_view operation) const;

    // Runs `f` (with `args`, copied first) on the object's queue, exclusively;
    // its value or its error. Cancelling the awaiting task neither skips nor
    // interrupts `f`: it runs once its turn comes, and its outcome is returned.
    template <class F, class... A, class R = std::invoke_result_t<std::decay_t<F>&, std::decay_t<A>&...>>
    async_detail::TaskTaking<F, R> run(F&& f, A&&... args) const {
        return async_detail::TaskTaking<F, R>(
            runHere<R>(queue_, async_detail::bindArguments(std::forward<F>(f), std::forward<A>(args)...)));
    }

private:
    template <class R, class G>
    static Task<R> runHere(DispatchQueueRef queue, G f) {
        auto state = co_await currentTaskState();
        auto previous = state->executor();
        const bool hop = previous != queue;
        if (hop) co_await switchTo(queue);
        async_detail::Outcome<R> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                outcome.setValue(async_detail::Empty{});
            } else {
                outcome.setValue(f());
            }
        } catch (...) {
            outcome.setError(std::current_exception());
        }
        if (hop) co_await switchTo(std::move(previous));
        co_return outcome.take();
    }

    DispatchQueueRef queue_;
};

}  // namespace ox
