#pragma once
// Building a configured value in one expression: `with` hands a copy of a
// value (or of an object reference) to a configuring callback and returns it;
// the optional form configures only a present object. Each has an
// asynchronous form for callbacks that return a coroutine task of nothing
// (any task template Task<void> with a Task<T> counterpart): it returns a task
// that finishes after the callback's task, with the configured value.
// `withExtendedLifetime` keeps a value alive until a callback has finished.
//
//   auto request = ox::with(defaults, [](Request& r) { r.timeout = 30; });
//   auto view = ox::with(std::make_shared<View>(), [](View& v) { v.hidden = true; });
//   Task<Request> t = ox::with(defaults, [](Request& r) -> Task<void> { co_await fill(r); });
//
// Threading: runs the callback on the calling thread (the asynchronous forms
// wherever the callback's task resumes them).

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace ox {

namespace detail {
template <class Task, class T>
struct RebindTask {};
template <template <class> class TaskT, class T>
    requires requires { typename TaskT<void>::promise_type; }
struct RebindTask<TaskT<void>, T> {
    using type = TaskT<T>;
};
template <class R>
concept VoidTask = requires { typename RebindTask<std::remove_cvref_t<R>, int>::type; };
template <class F, class... A>
concept AsyncCallback = std::invocable<F&, A...> && VoidTask<std::invoke_result_t<F&, A...>>;
template <class F, class... A>
concept SyncCallback = std::invocable<F&, A...> && !VoidTask<std::invoke_result_t<F&, A...>>;
template <class F, class T>
using TaskOf = typename RebindTask<std::remove_cvref_t<std::invoke_result_t<F&, T&>>, T>::type;
}  // namespace detail

// Copies the value (for a shared_ptr: the reference, which the callback may
// also replace), lets the callback change the copy and returns it. An
// exception from the callback propagates and nothing is returned.
template <class T, class F>
    requires detail::SyncCallback<F, T&>
T with(T value, F&& configure) {
    std::invoke(configure, value);
    return value;
}

// An optional object (std::optional, or a pointer that may be null) is
// configured only when present; the reference itself is returned unchanged.
template <class P, class F>
    requires(!std::invocable<F&, P&>) && requires(P p, F& f) {
        static_cast<bool>(p);
        std::invoke(f, *p);
    }
P with(P ref, F&& configure) {
    if (ref) std::invoke(configure, *ref);
    return ref;
}

// Asynchronous form: the callback returns Task<void>; the result is a
// Task<T> that finishes with the configured copy after the callback's task.
template <class T, class F>
    requires detail::AsyncCallback<F, T&>
detail::TaskOf<F, T> with(T value, F configure) {
    co_await std::invoke(configure, value);
    co_return value;
}

// Keeps `value` alive until `body` has returned; body takes the value or nothing.
template <class T, class F>
    requires detail::SyncCallback<F, const T&> || detail::SyncCallback<F>
decltype(auto) withExtendedLifetime(const T& value, F&& body) {
    const T keep = value;
    if constexpr (std::invocable<F&, const T&>) return std::invoke(body, keep);
    else return std::invoke(body);
}

// Asynchronous form: the value stays alive until the callback's task has finished.
template <class T, class F>
    requires detail::AsyncCallback<F>
std::invoke_result_t<F&> withExtendedLifetime(T value, F body) {
    co_await std::invoke(body);
    (void)value;
}

}  // namespace ox
