#pragma once
// A first-in first-out queue that many asynchronous callers share: every
// operation runs exclusively on the queue's own serial executor and callers
// await it.
//
//   ox::OXThreadSafeQueue<int> queue;
//   co_await queue.enqueue(1);
//   std::optional<int> front = co_await queue.dequeue();   // 1; none when empty
//
// Threading: every operation is awaited from any task; the queue must outlive
// the operations started on it.
#include <concepts>
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/async/Isolated.h"

namespace ox {

template <class T>
class OXThreadSafeQueue {
public:
    OXThreadSafeQueue() : isolation_("com.orrimax.DEDiv.OXThreadSafeQueue") {}
    OXThreadSafeQueue(const OXThreadSafeQueue&) = delete;
    OXThreadSafeQueue& operator=(const OXThreadSafeQueue&) = delete;

    Task<> enqueue(T element) {
        return isolation_.run([this, e = std::move(element)]() mutable { queue_.push_back(std::move(e)); });
    }
    // Appends only when no equal element is queued (a linear scan).
    Task<> enqueueUnique(T element)
        requires std::equality_comparable<T>
    {
        return isolation_.run([this, e = std::move(element)]() mutable {
            for (const T& queued : queue_)
                if (queued == e) return;
            queue_.push_back(std::move(e));
        });
    }
    Task<std::optional<T>> dequeue() {
        return isolation_.run([this]() -> std::optional<T> {
            if (queue_.empty()) return std::nullopt;
            T front = std::move(queue_.front());
            queue_.pop_front();
            return front;
        });
    }
    Task<std::optional<T>> peek() const {
        return isolation_.run([this]() -> std::optional<T> {
            if (queue_.empty()) return std::nullopt;
            return queue_.front();
        });
    }
    Task<std::size_t> count() const {
        return isolation_.run([this] { return queue_.size(); });
    }

private:
    Isolated isolation_;
    std::deque<T> queue_;  // on isolation_'s queue only
};

}  // namespace ox
