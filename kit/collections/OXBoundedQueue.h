#pragma once
// A queue (OXQueue) of fixed maximal capacity that, when full, drops its oldest
// element to make room for a new one: a history of the last n items. Dropping
// is an ordinary pop, with its notifications, before the push.
//
//   ox::OXBoundedQueue<std::string> last(2);
//   last.pushObject("a"); last.pushObject("b");
//   std::optional<std::string> dropped = last.pushObjectAndReturnPoppedObject("c");  // "a"
//
// A capacity of 0 raises the parameter assertion "capacity > 0". The count never
// exceeds the capacity: indexed insertion into a full queue raises the range
// exception (only a push drops the oldest).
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
        while (this->count() >= maximalCapacity_) this->popObject();
        OXQueue<T>::pushObject(std::move(object));
    }
    // The element dropped to make room, or absent when the queue was not full.
    std::optional<T> pushObjectAndReturnPoppedObject(T object) {
        std::optional<T> dropped = this->count() >= maximalCapacity_ ? this->firstObject() : std::nullopt;
        pushObject(std::move(object));
        return dropped;
    }
    void insertObject(T object, std::size_t index) override {
        if (this->count() >= maximalCapacity_)
            throw Exception(std::string(NSRangeException),
                            stringWithFormat("*** -[OXBoundedQueue insertObject:inArrayAtIndex:]: queue is full "
                                             "(maximal capacity %lu)",
                                             maximalCapacity_));
        OXQueue<T>::insertObject(std::move(object), index);
    }

protected:
    std::string_view className() const override { return "OXBoundedQueue"; }

private:
    static std::size_t validated(std::size_t capacity) {
        if (capacity == 0)
            raiseParameterAssertion("capacity > 0", "-[OXBoundedQueue initWithMaximalCapacity:]", "OXBoundedQueue",
                                    __LINE__, "");
        return capacity;
    }
    std::size_t maximalCapacity_;
};

}  // namespace ox
