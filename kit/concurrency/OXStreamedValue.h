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
// destroying it cancels that task, and its observers then end. A new value
// and what a new observer starts with change in one step: an observer made
// once value() reads v starts with v (or a later value), and one made just
// before the value is destroyed still receives the value it had.
//
// Threading: every member may be called from any thread or task.
#include <deque>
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
        using Multicaster = OXAsyncStreamMulticaster<T>;
        auto multicaster =
            std::make_shared<Multicaster>(typename Multicaster::Passkey{}, OXBufferingPolicy::bufferingNewest(1));
        multicaster->emit(std::deque<T>{initialValue});
        auto self = std::make_shared<OXStreamedValue>(Passkey{}, std::move(initialValue), std::move(multicaster));
        auto handle = detach(observe(self, std::move(input)));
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
    AsyncStream<T> createStream() {
        std::lock_guard lock(valueLock_);
        return multicaster_->createStream();
    }

private:
    // The value and what a new observer replays change together, under
    // valueLock_: an observer made once value() reads v starts with v.
    static Task<> observe(std::weak_ptr<OXStreamedValue> weak, AsyncStream<T> input) {
        for (;;) {
            std::deque<T> batch = co_await input.nextBatch();
            if (batch.empty()) break;
            auto self = weak.lock();
            if (!self) co_return;
            std::lock_guard lock(self->valueLock_);
            self->unsafeValue_ = batch.back();
            self->multicaster_->emit(std::move(batch));
        }
        if (auto self = weak.lock()) self->multicaster_->finish();
    }

    T unsafeValue_;  // under valueLock_
    // Its replay changes only under valueLock_, with unsafeValue_.
    const std::shared_ptr<OXAsyncStreamMulticaster<T>> multicaster_;
    mutable std::mutex valueLock_;
    std::optional<TaskHandle<void>> observeInputValueStreamTask_;  // under valueLock_
};

}  // namespace ox
