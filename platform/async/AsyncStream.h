#pragma once
// A single-consumer asynchronous stream: a producer hands elements in through
// its handle (yield, finish) and one consumer task awaits them in order. The
// stream buffers without limit, so a producer never waits. The termination
// callback runs exactly once, whichever way the stream ends: the producer
// finishes it, the consumer drops its stream, or the consumer's task is
// cancelled while it iterates (iteration then ends).
//
//   auto [stream, producer] = ox::AsyncStream<int>::make();
//   producer.setOnTermination([](ox::StreamTermination why) { ... });
//   producer.yield(1);
//   producer.finish();
//   while (auto value = co_await stream.next()) use(*value);   // inside a task
//
// A consumer that can take many elements at once awaits nextBatch(): every
// element buffered so far (at least one), or an empty batch at the end; a
// producer with many elements hands them in with one yieldAll(). Both cost
// one lock and at most one wake-up per batch, not per element.
//
// Threading: the producer handle may be copied and used from any thread; the
// stream belongs to one consumer task, which awaits next() once at a time.
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "platform/async/Task.h"
#include "platform/core/Exception.h"

namespace ox {

enum class StreamTermination { finished, cancelled };

template <class T>
class AsyncStream {
    struct State;

public:
    enum class YieldResult { enqueued, terminated };

    class Producer {
    public:
        // Hands `value` to the consumer; `terminated` once the stream has ended.
        YieldResult yield(T value) const { return State::yield(state_, std::move(value)); }
        // Hands every element of `values` to the consumer, in order, at once.
        template <class Range>
        YieldResult yieldAll(const Range& values) const {
            return State::yieldAll(state_, values);
        }
        // Ends the stream; the consumer still receives what is buffered.
        void finish() const { State::terminate(state_, StreamTermination::finished); }
        // Replaces the termination callback (run at once if the stream already ended).
        void setOnTermination(std::function<void(StreamTermination)> callback) const {
            State::setOnTermination(state_, std::move(callback));
        }

    private:
        friend class AsyncStream;
        explicit Producer(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<AsyncStream, Producer> make() {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Producer(state)};
    }

    AsyncStream(AsyncStream&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    ~AsyncStream() { drop(); }

    // Inside the consumer's task: the next element, or none once the stream has
    // ended (finished and drained, dropped, or the task cancelled).
    auto next() { return NextAwaiter<false>{state_}; }
    // Inside the consumer's task: every buffered element, or none (empty) once the stream has ended.
    auto nextBatch() { return NextAwaiter<true>{state_}; }

private:
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void drop() {
        if (state_) State::terminate(state_, StreamTermination::cancelled);
        state_.reset();
    }

    struct State {
        std::mutex mutex;
        std::deque<T> buffer;
        bool finished = false;    // no more elements will come
        bool terminated = false;  // the callback ran (or is running)
        StreamTermination endedAs = StreamTermination::finished;
        std::uint64_t waits = 0;  // numbers each suspension of the consumer
        std::function<void(StreamTermination)> onTermination;
        std::optional<async_detail::Waiter> waiter;
        std::uint64_t cancelToken = 0;

        static YieldResult yield(const std::shared_ptr<State>& s, T value) {
            std::optional<async_detail::Waiter> waiter;
            std::uint64_t cancelToken = 0;
            {
                std::lock_guard lock(s->mutex);
                if (s->finished) return YieldResult::terminated;
                s->buffer.push_back(std::move(value));
                waiter = std::exchange(s->waiter, std::nullopt);
                cancelToken = std::exchange(s->cancelToken, 0);
            }
            wake(waiter, cancelToken);
            return YieldResult::enqueued;
        }

        template <class Range>
        static YieldResult yieldAll(const std::shared_ptr<State>& s, const Range& values) {
            std::optional<async_detail::Waiter> waiter;
            std::uint64_t cancelToken = 0;
            {
                std::lock_guard lock(s->mutex);
                if (s->finished) return YieldResult::terminated;
                if (std::begin(values) == std::end(values)) return YieldResult::enqueued;
                s->buffer.insert(s->buffer.end(), std::begin(values), std::end(values));
                waiter = std::exchange(s->waiter, std::nullopt);
                cancelToken = std::exchange(s->cancelToken, 0);
            }
            wake(waiter, cancelToken);
            return YieldResult::enqueued;
        }

        static void terminate(const std::shared_ptr<State>& s, StreamTermination why) {
            std::function<void(StreamTermination)> callback;
            std::optional<async_detail::Waiter> waiter;
            std::uint64_t cancelToken = 0;
            std::deque<T> dropped;
            {
                std::lock_guard lock(s->mutex);
                if (s->terminated) return;
                s->terminated = s->finished = true;
                s->endedAs = why;
                // Only a finished stream still delivers what it holds.
                if (why == StreamTermination::cancelled) dropped.swap(s->buffer);
                callback = std::move(s->onTermination);
                waiter = std::exchange(s->waiter, std::nullopt);
                cancelToken = std::exchange(s->cancelToken, 0);
            }
            if (callback) callback(why);
            wake(waiter, cancelToken);
        }

        static void setOnTermination(const std::shared_ptr<State>& s, std::function<void(StreamTermination)> cb) {
            StreamTermination endedAs;
            {
                std::lock_guard lock(s->mutex);
                if (!s->terminated) {
                    s->onTermination = std::move(cb);
                    return;
                }
                endedAs = s->endedAs;
            }
            if (cb) cb(endedAs);
        }

        static void wake(std::optional<async_detail::Waiter>& waiter, std::uint64_t cancelToken) {
            if (!waiter) return;
            if (cancelToken) waiter->state->removeCancelHandler(cancelToken);
            waiter->resume();
        }
    };

    template <bool Batch>
    struct NextAwaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return false; }
        template <async_detail::TaskPromise P>
        bool await_suspend(std::coroutine_handle<P> caller) {
            auto s = state;
            auto task = caller.promise().state;
            if (task->isCancelled()) {
                State::terminate(s, StreamTermination::cancelled);
                return false;
            }
            std::uint64_t wait;
            {
                std::lock_guard lock(s->mutex);
                if (!s->buffer.empty() || s->finished) return false;
                if (s->waiter) raiseSecondConsumer();
                s->waiter = async_detail::Waiter{caller, task};
                wait = ++s->waits;
            }
            // From here the task may be resumed elsewhere: touch only locals.
            const std::uint64_t token = task->onCancel([s] { State::terminate(s, StreamTermination::cancelled); });
            bool stillWaiting;
            {
                std::lock_guard lock(s->mutex);
                stillWaiting = s->waiter.has_value() && s->waits == wait;
                if (stillWaiting) s->cancelToken = token;
            }
            if (!stillWaiting && token) task->removeCancelHandler(token);
            return true;
        }
        auto await_resume() {
            std::lock_guard lock(state->mutex);
            if constexpr (Batch) {
                return std::exchange(state->buffer, std::deque<T>());
            } else {
                if (state->buffer.empty()) return std::optional<T>();
                std::optional<T> value(std::move(state->buffer.front()));
                state->buffer.pop_front();
                return value;
            }
        }
    };

    [[noreturn]] static void raiseSecondConsumer() {
        raiseParameterAssertion("!waiter", "AsyncStream::next", __FILE__, __LINE__,
                                "a stream has one consumer, awaiting one element at a time");
    }

    std::shared_ptr<State> state_;
};

}  // namespace ox
