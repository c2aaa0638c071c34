#pragma once
// A current value fed by an input stream, readable at any time and
// observable as a stream that starts with the latest value and then carries
// every later one.
//
//   auto [value, input] = ox::OXStreamedValue<int>::makeStreamedValue(0);
//   ox::AsyncStream<int> changes = value->createStream();   // 0 first
//   input.yield(1);
//   value->value();   // 1 once the reading task has taken it
//
// The value reads its input in a task of its own that holds it only weakly;
// destroying it cancels that task, and its observers then end.
//
// Threading: every member may be called from any thread or task.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kit/concurrency/OXAsyncStreamMulticaster.h"

namespace ox {

template <class T>
class OXStreamedValue : public std::enable_shared_from_this<OXStreamedValue<T>> {
    struct Passkey {};

public:
    using Producer = typename AsyncStream<T>::Producer;
    struct Made {
        std::shared_ptr<OXStreamedValue> streamedValue;
        Producer continuation;
    };

    static Made makeStreamedValue(T initialValue) {
        auto [stream, producer] = AsyncStream<T>::make();
        return Made{create(std::move(stream), std::move(initialValue)), std::move(producer)};
    }

    static std::shared_ptr<OXStreamedValue> create(AsyncStream<T> input, T initialValue) {
        auto [internal, feed] = AsyncStream<T>::make();
        feed.yield(initialValue);
        auto self = std::make_shared<OXStreamedValue>(
            Passkey{}, std::move(initialValue),
            OXAsyncStreamMulticaster<T>::create(std::move(internal), OXBufferingPolicy::bufferingNewest(1)));
        auto handle = detach(observe(self, std::move(input), std::move(feed)));
        std::lock_guard lock(self->valueLock_);
        self->observeInputValueStreamTask_.emplace(std::move(handle));
        return self;
    }

    OXStreamedValue(Passkey, T initialValue, std::shared_ptr<OXAsyncStreamMulticaster<T>> multicaster)
        : unsafeValue_(std::move(initialValue)), multicaster_(std::move(multicaster)) {}
    OXStreamedValue(const OXStreamedValue&) = delete;
    OXStreamedValue& operator=(const OXStreamedValue&) = delete;

    ~OXStreamedValue() {
        std::optional<TaskHandle<void>> task;
        {
            std::lock_guard lock(valueLock_);
            task = std::move(observeInputValueStreamTask_);
        }
        if (task) task->cancel();
    }

    T value() const {
        std::lock_guard lock(valueLock_);
        return unsafeValue_;
    }

    // The latest value first, then every later one.
    AsyncStream<T> createStream() { return multicaster_->createStream(); }

private:
    static Task<> observe(std::weak_ptr<OXStreamedValue> weak, AsyncStream<T> input, Producer feed) {
        for (;;) {
            auto element = co_await input.next();
            if (!element) break;
            auto self = weak.lock();
            if (!self) break;
            {
                std::lock_guard lock(self->valueLock_);
                self->unsafeValue_ = *element;
            }
            feed.yield(std::move(*element));
        }
        feed.finish();
    }

    T unsafeValue_;  // under valueLock_
    std::shared_ptr<OXAsyncStreamMulticaster<T>> multicaster_;
    mutable std::mutex valueLock_;
    std::optional<TaskHandle<void>> observeInputValueStreamTask_;  // under valueLock_
};

}  // namespace ox
