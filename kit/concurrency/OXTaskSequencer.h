#pragma once
// Runs asynchronous operations strictly one after another, in the order their
// submissions reached the sequencer, even when each operation suspends many
// times; every submitter awaits its own operation's value or error.
//
//   auto sequencer = ox::OXTaskSequencer::make();
//   int n = co_await sequencer->execute([]() -> ox::Task<int> { co_await save(); co_return 1; });
//
// Each operation runs in a task of its own (on the global queue): started on
// the submitter's thread when the sequencer is idle, else on the global queue
// once the previous operation has finished. Cancelling a submitter's task
// neither removes nor interrupts its operation: the submitter still waits for
// the outcome. An operation's error reaches only its submitter and the next
// operation starts as usual. A submitter resumes only after the sequencer has
// moved past its operation. An operation must not submit to its own sequencer
// and await that result: the inner one would wait for the outer one forever.
//
// Threading: execute() and isExecuting() are awaited from any task. The
// sequencer's state is one lock-guarded record: every step on it is
// exclusive. Dropping the last reference while work is pending is safe:
// waiting and running operations hold the sequencer until they are done.
#include <deque>
#include <functional>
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
        auto self = shared_from_this();
        std::function<void(Continuation<T>)> body = [self, op = std::move(operation)](Continuation<T> c) mutable {
            auto outcome = std::make_shared<async_detail::Outcome<T>>();
            self->submit(Job{runJob<F, T>(std::move(op), outcome), [c, outcome] {
                                 try {
                                     if constexpr (std::is_void_v<T>) {
                                         outcome->take();
                                         c.resume();
                                     } else {
                                         c.resume(outcome->take());
                                     }
                                 } catch (...) {
                                     c.resumeThrowing(std::current_exception());
                                 }
                             }});
        };
        return awaitSubmission<T>(std::move(body));
    }

    Task<bool> isExecuting() const;

private:
    // Built outside any coroutine: lambdas inside one must not capture its parameters (g++ 12).
    template <class T>
    static Task<T> awaitSubmission(std::function<void(Continuation<T>)> body) {
        co_return co_await withContinuation<T>(std::move(body));
    }

    // One submitted operation: `run` awaits it and keeps its outcome, `deliver`
    // hands that outcome to the submitter once the sequencer has moved on.
    struct Job {
        Task<> run;
        std::function<void()> deliver;
    };

    template <class F, class T>
    static Task<> runJob(F op, std::shared_ptr<async_detail::Outcome<T>> outcome) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await op();
                outcome->setValue(async_detail::Empty{});
            } else {
                outcome->setValue(co_await op());
            }
        } catch (...) {
            outcome->setError(std::current_exception());
        }
    }

    void submit(Job job);
    static Task<> drive(std::shared_ptr<OXTaskSequencer> self, Job job);

    mutable std::mutex mutex_;
    bool isExecuting_ = false;  // under mutex_
    std::deque<Job> tasks_;     // under mutex_; empty while !isExecuting_
};

}  // namespace ox
