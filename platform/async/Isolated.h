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

    // Runs `f` on the object's queue, exclusively; its value or its error.
    template <class F, class R = std::invoke_result_t<F&>>
    Task<R> run(F f) const {
        auto state = co_await currentTaskState();
        auto previous = state->executor();
        const bool hop = previous != queue_;
        if (hop) co_await switchTo(queue_);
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

private:
    DispatchQueueRef queue_;
};

}  // namespace ox
