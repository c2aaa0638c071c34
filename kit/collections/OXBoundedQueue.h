#pragma once
// A queue (OXQueue) of fixed maximal capacity that, when full, drops its oldest
// element to make room for a new one: a history of the last n items. Dropping
// is an ordinary pop, with its notifications, before the push.
//
//   ox::OXBoundedQueue<std::string> last(2);
//   last.pushObject("a"); last.pushObject("b");
//   std::optional<std::string> dropped = last.pushObjectAndReturnPoppedObject("c");  // "a"
//
// A capacity of 0 raises the parameter assertion "capacity > 0".
//
// Threading: none; one thread at a time, and observers are called on it.

#include "kit/collections/OXQueue.h"

namespace ox {

template <class T>
class OXBoundedQueue : public OXQueue<T> {
public:
    explicit OXBoundedQueue(std::size_t capacity) : maximalCapacity_(validated(capacity)) {}

    std::size_t maximalCapacity() const { return maximalCapacity_; }

    void pushObject(T object) override {
        if (this->count() == maximalCapacity_) this->popObject();
        OXQueue<T>::pushObject(std::move(object));
    }
    // The element dropped to make room, or absent when the queue was not full.
    std::optional<T> pushObjectAndReturnPoppedObject(T object) {
        std::optional<T> dropped = this->count() == maximalCapacity_ ? this->firstObject() : std::nullopt;
        pushObject(std::move(object));
        return dropped;
    }

protected:
    std::string_view className() const override { return "OXBoundedQueue"; }

private:
    static std::size_t validated(std::size_t capacity) {
        OX_PARAMETER_ASSERT(capacity > 0, "");
        return capacity;
    }
    std::size_t maximalCapacity_;
};

}  // namespace ox
