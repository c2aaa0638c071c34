#pragma once
// Operations that shape asynchronous sequences: ox_map, ox_filter and
// ox_skipProgress return a new sequence that pulls from its source only when
// its own consumer asks (no task, no buffer of their own); ox_collect gathers
// a task group's results in the order the children finish.
//
//   auto names = ox::ox_map(std::move(stream), [](int id) -> ox::Task<std::string> { co_return lookup(id); });
//   auto even = ox::ox_filter(std::move(numbers), [](int x) { return x % 2 == 0; });
//   auto results = ox::ox_skipProgress(std::move(progressStream));   // only the final results
//   while (auto name = co_await names.next()) use(*name);            // inside a task
//
// A sequence is anything with `next()` awaitable to an optional element
// (AsyncStream, or the result of these operations). Transforms and
// predicates may return a plain value or a Task. An error of the source or
// of a transform ends the resulting sequence: next() throws it once and
// returns none afterwards.
//
// Threading: a resulting sequence belongs to one consumer task, like its source.
#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/execution/OXProgress.h"
#include "platform/async/TaskGroup.h"

namespace ox {

template <class S>
concept OXAsyncSequence = requires(S& s) { s.next(); };

namespace stream_detail {

template <class R>
struct Awaited {
    using type = R;
};
template <class X>
struct Awaited<Task<X>> {
    using type = X;
};
template <class R>
inline constexpr bool isTask = false;
template <class X>
inline constexpr bool isTask<Task<X>> = true;

template <class A>
struct AwaitResult {
    using type = decltype(std::declval<A&>().await_resume());
};
template <class X>
struct AwaitResult<Task<X>> {
    using type = X;
};

}  // namespace stream_detail

// The element type of a sequence: what its next() yields when present.
template <OXAsyncSequence S>
using OXSequenceElement =
    typename stream_detail::AwaitResult<std::decay_t<decltype(std::declval<S&>().next())>>::type::value_type;

template <class S, class F>
class OXMappedSequence {
public:
    using SourceElement = OXSequenceElement<S>;
    using Element = typename stream_detail::Awaited<std::invoke_result_t<F&, SourceElement&&>>::type;

    OXMappedSequence(S source, F transform) : source_(std::move(source)), transform_(std::move(transform)) {}

    Task<std::optional<Element>> next() {
        if (ended_) co_return std::nullopt;
        try {
            auto element = co_await source_.next();
            if (!element) {
                ended_ = true;
                co_return std::nullopt;
            }
            if constexpr (stream_detail::isTask<std::invoke_result_t<F&, SourceElement&&>>) {
                co_return co_await transform_(std::move(*element));
            } else {
                co_return transform_(std::move(*element));
            }
        } catch (...) {
            ended_ = true;
            throw;
        }
    }

private:
    S source_;
    F transform_;
    bool ended_ = false;
};

template <class S, class F>
class OXFilteredSequence {
public:
    using Element = OXSequenceElement<S>;

    OXFilteredSequence(S source, F predicate) : source_(std::move(source)), predicate_(std::move(predicate)) {}

    Task<std::optional<Element>> next() {
        if (ended_) co_return std::nullopt;
        try {
            for (;;) {
                auto element = co_await source_.next();
                if (!element) {
                    ended_ = true;
                    co_return std::nullopt;
                }
                bool keep;
                if constexpr (stream_detail::isTask<std::invoke_result_t<F&, const Element&>>) {
                    keep = co_await predicate_(std::as_const(*element));
                } else {
                    keep = predicate_(std::as_const(*element));
                }
                if (keep) co_return std::move(element);
            }
        } catch (...) {
            ended_ = true;
            throw;
        }
    }

private:
    S source_;
    F predicate_;
    bool ended_ = false;
};

template <OXAsyncSequence S, class F>
OXMappedSequence<S, F> ox_map(S source, F transform) {
    return OXMappedSequence<S, F>(std::move(source), std::move(transform));
}

template <OXAsyncSequence S, class F>
OXFilteredSequence<S, F> ox_filter(S source, F predicate) {
    return OXFilteredSequence<S, F>(std::move(source), std::move(predicate));
}

// Keeps only elements whose progress value is a result, mapped to that result.
template <OXAsyncSequence S>
auto ox_skipProgress(S source) {
    using Element = OXSequenceElement<S>;
    static_assert(OXProgressProtocol<Element>, "ox_skipProgress needs elements with asProgress()");
    auto isResult = [](const Element& e) { return e.asProgress().isResult(); };
    auto filtered = ox_filter(std::move(source), isResult);
    return ox_map(std::move(filtered), [](Element&& e) { return *e.asProgress().result(); });
}

// Awaits every child of `group` and returns their values in the order they
// finished; the first child failure is rethrown.
template <class T>
Task<std::vector<T>> ox_collect(TaskGroup<T>& group) {
    std::vector<T> results;
    while (auto value = co_await group.next()) results.push_back(std::move(*value));
    co_return results;
}

}  // namespace ox
