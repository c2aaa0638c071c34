#pragma once
// Fans one input stream out to any number of subscriber streams. Each new
// subscriber first receives a replay of earlier elements (as much as the
// buffering policy keeps) and then every later element, exactly once and in
// order; once the input ends, subscribers end after their buffered elements,
// and later subscribers get the replay and then the end.
//
//   auto [multicaster, input] = ox::OXAsyncStreamMulticaster<int>::make(ox::OXBufferingPolicy::bufferingNewest(2));
//   ox::AsyncStream<int> a = multicaster->createStream();
//   input.yield(1);      // a receives 1
//   input.finish();      // a ends after 1
//
// Every subscriber stream buffers without limit, so a subscriber that stops
// reading slows neither the others nor the producer; one that drops its
// stream is forgotten. The multicaster reads its input in a task of its own
// that holds it only weakly; destroying the multicaster cancels that task and
// finishes every live subscriber.
//
// Threading: make(), create() and createStream() may be called from any
// thread or task; all shared state is under one lock. Subscriber streams are
// yielded to under the lock and finished outside it.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/AsyncStream.h"
#include "platform/async/Task.h"

namespace ox {

// How much of what was emitted a new subscriber gets replayed.
struct OXBufferingPolicy {
    enum class Kind { bufferingOldest, bufferingNewest, unbounded };
    Kind kind = Kind::unbounded;
    std::size_t limit = 0;

    // The first n elements ever emitted.
    static OXBufferingPolicy bufferingOldest(std::size_t n) { return {Kind::bufferingOldest, n}; }
    // The last n elements emitted.
    static OXBufferingPolicy bufferingNewest(std::size_t n) { return {Kind::bufferingNewest, n}; }
    static OXBufferingPolicy unbounded() { return {Kind::unbounded, 0}; }
};

template <class T>
class OXStreamedValue;

template <class T>
class OXAsyncStreamMulticaster : public std::enable_shared_from_this<OXAsyncStreamMulticaster<T>> {
    struct Passkey {};
    // Feeds one without an input task of its own: it emits in the same step as it changes its value.
    friend class OXStreamedValue<T>;

public:
    using Producer = typename AsyncStream<T>::Producer;
    struct Made {
        std::shared_ptr<OXAsyncStreamMulticaster> multicaster;
        Producer continuation;
    };

    // A new input stream with its producer handle and a multicaster over it.
    static Made make(OXBufferingPolicy policy) {
        auto [stream, producer] = AsyncStream<T>::make();
        return Made{create(std::move(stream), policy), std::move(producer)};
    }
    // A multicaster over `input`; reading starts at once.
    static std::shared_ptr<OXAsyncStreamMulticaster> create(AsyncStream<T> input, OXBufferingPolicy policy) {
        auto self = std::make_shared<OXAsyncStreamMulticaster>(Passkey{}, policy);
        auto handle = detach(observe(self, std::move(input)));
        std::lock_guard lock(self->lock_);
        self->observeMulticastedStreamTask_.emplace(std::move(handle));
        return self;
    }

    OXAsyncStreamMulticaster(Passkey, OXBufferingPolicy policy) : bufferingPolicy_(policy) {}
    OXAsyncStreamMulticaster(const OXAsyncStreamMulticaster&) = delete;
    OXAsyncStreamMulticaster& operator=(const OXAsyncStreamMulticaster&) = delete;

    ~OXAsyncStreamMulticaster() {
        std::optional<TaskHandle<void>> task;
        {
            std::lock_guard lock(lock_);
            task = std::move(observeMulticastedStreamTask_);
        }
        if (task) task->cancel();
        finish();
    }

    // A new subscriber: the replay, then every later element.
    AsyncStream<T> createStream() {
        auto [stream, producer] = AsyncStream<T>::make();
        std::lock_guard lock(lock_);
        for (const T& e : emittedElementsBuffer_) producer.yield(e);
        if (isFinished_) {
            producer.finish();
            return std::move(stream);
        }
        const std::uint64_t id = nextId_++;
        continuations_.emplace(id, producer);
        std::weak_ptr<OXAsyncStreamMulticaster> weak = this->weak_from_this();
        producer.setOnTermination([weak, id](StreamTermination) {
            if (auto self = weak.lock()) {
                std::optional<Producer> dropped;  // released outside the lock
                std::lock_guard lock(self->lock_);
                auto it = self->continuations_.find(id);
                if (it == self->continuations_.end()) return;
                dropped.emplace(std::move(it->second));
                self->continuations_.erase(it);
            }
        });
        return std::move(stream);
    }

    // Live subscribers (those neither finished nor dropped).
    std::size_t subscriberCount() const {
        std::lock_guard lock(lock_);
        return continuations_.size();
    }

private:
    // Takes whatever the input holds at once, so a busy input costs one lock
    // and one wake-up per subscriber per batch rather than per element.
    static Task<> observe(std::weak_ptr<OXAsyncStreamMulticaster> weak, AsyncStream<T> input) {
        for (;;) {
            std::deque<T> batch = co_await input.nextBatch();
            if (batch.empty()) break;
            auto self = weak.lock();
            if (!self) co_return;
            self->emit(std::move(batch));
        }
        if (auto self = weak.lock()) self->finish();
    }

    void emit(std::deque<T> elements) {
        std::lock_guard lock(lock_);
        if (isFinished_) return;
        for (auto& [id, producer] : continuations_) producer.yieldAll(elements);
        auto& buffer = emittedElementsBuffer_;
        const std::size_t limit = bufferingPolicy_.limit;
        switch (bufferingPolicy_.kind) {
            case OXBufferingPolicy::Kind::bufferingOldest:
                for (auto it = elements.begin(); it != elements.end() && buffer.size() < limit; ++it)
                    buffer.push_back(std::move(*it));
                break;
            case OXBufferingPolicy::Kind::bufferingNewest: {
                // Only the last `limit` of old and new together stay.
                const std::size_t keepNew = std::min(limit, elements.size());
                const std::size_t keepOld = std::min(buffer.size(), limit - keepNew);
                buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(keepOld));
                buffer.insert(buffer.end(), std::make_move_iterator(elements.end() - static_cast<std::ptrdiff_t>(keepNew)),
                              std::make_move_iterator(elements.end()));
                break;
            }
            case OXBufferingPolicy::Kind::unbounded:
                buffer.insert(buffer.end(), std::make_move_iterator(elements.begin()),
                              std::make_move_iterator(elements.end()));
                break;
        }
    }

    void finish() {
        std::map<std::uint64_t, Producer> subscribers;
        {
            std::lock_guard lock(lock_);
            subscribers.swap(continuations_);
            isFinished_ = true;
        }
        for (auto& [id, producer] : subscribers) producer.finish();
    }

    std::map<std::uint64_t, Producer> continuations_;  // under lock_; fresh keys from nextId_
    mutable std::mutex lock_;
    std::optional<TaskHandle<void>> observeMulticastedStreamTask_;  // under lock_
    bool isFinished_ = false;                                        // under lock_
    std::deque<T> emittedElementsBuffer_;                            // under lock_
    const OXBufferingPolicy bufferingPolicy_;
    std::uint64_t nextId_ = 0;  // under lock_
};

}  // namespace ox
