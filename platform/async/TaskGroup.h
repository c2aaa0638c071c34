#pragma once
// Task groups: child tasks started from a task, whose results the parent
// gathers in the order they finish. A group lives inside `withTaskGroup`,
// which waits for every child before it returns, so no child outlives it;
// cancelling the parent task (or `cancelAll()`) cancels every child.
//
//   int total = co_await ox::withTaskGroup<int>([](ox::TaskGroup<int>& group) -> ox::Task<int> {
//       for (int i = 1; i <= 3; ++i) group.addTask(square(i));
//       int sum = 0;
//       while (auto value = co_await group.next()) sum += *value;
//       co_return sum;
//   });
//   auto body = [](ox::TaskGroup<int>& group, std::vector<int> inputs) -> ox::Task<int> { ... };
//   int n = co_await ox::withTaskGroup<int>(body, inputs);   // body(group, copy of inputs)
//
// A group keeps nothing of a child that has finished and been taken, so a
// long-lived one may start any number of them.
//
// Threading: a group is used only by the task that made it (its body);
// children run on the parent's queue.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "platform/async/Task.h"

namespace ox {

template <class T>
class TaskGroup {
    static_assert(!std::is_void_v<T>, "a group gathers values: use a value type");

public:
    explicit TaskGroup(std::shared_ptr<async_detail::TaskState> parent)
        : parent_(std::move(parent)), shared_(std::make_shared<Shared>()) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts a child at once on the parent's queue.
    void addTask(Task<T> task) {
        auto child = parent_->makeChild(parent_->executor());
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->pending;
            // Finished children leave expired entries; sweep them as the list doubles.
            auto& children = shared_->children;
            if (children.size() >= shared_->childrenCompacted) {
                std::erase_if(children, [](const auto& weak) { return weak.expired(); });
                shared_->childrenCompacted = std::max<std::size_t>(8, children.size() * 2);
            }
            children.push_back(child);
        }
        async_detail::start(std::move(task), child,
                            [shared = shared_](async_detail::Outcome<T> outcome) { Shared::done(shared, std::move(outcome)); });
    }

    // The next child to finish: its value, its error rethrown, or none when no
    // child is left.
    Task<std::optional<T>> next() {
        auto outcome = co_await nextOutcome();
        if (!outcome) co_return std::nullopt;
        co_return outcome->take();
    }

    void cancelAll() {
        std::vector<std::weak_ptr<async_detail::TaskState>> children;
        {
            std::lock_guard lock(shared_->mutex);
            children = shared_->children;
        }
        for (auto& weak : children)
            if (auto child = weak.lock()) child->cancel();
    }

    // Children still running or finished but not yet taken by next().
    bool isEmpty() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->pending == 0 && shared_->finished.empty();
    }

    // Waits for every child, dropping their results and errors.
    Task<> waitForAll() {
        for (;;) {
            auto outcome = co_await nextOutcome();
            if (!outcome) break;
        }
    }

private:
    struct Shared {
        std::mutex mutex;
        std::size_t pending = 0;
        std::deque<async_detail::Outcome<T>> finished;
        std::optional<async_detail::Waiter> waiter;
        std::vector<std::weak_ptr<async_detail::TaskState>> children;
        std::size_t childrenCompacted = 8;

        static void done(const std::shared_ptr<Shared>& s, async_detail::Outcome<T> outcome) {
            std::optional<async_detail::Waiter> waiter;
            {
                std::lock_guard lock(s->mutex);
                --s->pending;
                s->finished.push_back(std::move(outcome));
                waiter = std::exchange(s->waiter, std::nullopt);
            }
            if (waiter) waiter->resume();
        }
    };

    struct NextAwaiter {
        std::shared_ptr<Shared> shared;
        bool await_ready() const noexcept { return false; }
        template <async_detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> caller) {
            std::lock_guard lock(shared->mutex);
            if (!shared->finished.empty() || shared->pending == 0) return false;
            shared->waiter = async_detail::Waiter{caller, caller.promise().state};
            return true;
        }
        std::optional<async_detail::Outcome<T>> await_resume() {
            std::lock_guard lock(shared->mutex);
            if (shared->finished.empty()) return std::nullopt;
            auto outcome = std::move(shared->finished.front());
            shared->finished.pop_front();
            return outcome;
        }
    };
    NextAwaiter nextOutcome() { return NextAwaiter{shared_}; }

    std::shared_ptr<async_detail::TaskState> parent_;
    std::shared_ptr<Shared> shared_;
};

namespace async_detail {
template <class T, class R, class G>
Task<R> runTaskGroup(G body) {
    auto state = co_await currentTaskState();
    TaskGroup<T> group(state);
    Outcome<R> outcome;
    try {
        if constexpr (std::is_void_v<R>) {
            co_await body(group);
            outcome.setValue(Empty{});
        } else {
            outcome.setValue(co_await body(group));
        }
    } catch (...) {
        outcome.setError(std::current_exception());
        group.cancelAll();
    }
    co_await group.waitForAll();
    co_return outcome.take();
}
}  // namespace async_detail

// Runs `body` with a new group and waits for all its children before
// returning body's result; when body fails, the children are cancelled first.
// With arguments, body is called as body(group, args...) (the arguments copied first).
template <class T, class F, class... A,
          class R = typename std::invoke_result_t<std::decay_t<F>&, TaskGroup<T>&, std::decay_t<A>&...>::value_type>
async_detail::TaskTaking<F, R> withTaskGroup(F&& body, A&&... args) {
    auto bound = async_detail::bindArguments(std::forward<F>(body), std::forward<A>(args)...);
    return async_detail::TaskTaking<F, R>(async_detail::runTaskGroup<T, R>(std::move(bound)));
}

}  // namespace ox
