#pragma once
// A box holding a weak reference, for keeping objects in collections without
// keeping them alive: the box reads as absent once the object is gone.
//
//   std::vector<ox::OXWeakContainer<Listener>> listeners{ox::OXWeakContainer(listener)};
//   if (auto l = listeners[0].object()) l->notify();
//
// Threading: any thread; reading races safely with the object's destruction.

#include <memory>

#include "platform/core/Object.h"

namespace ox {

template <class T = Object>
class OXWeakContainer {
public:
    OXWeakContainer() = delete;  // a box always starts from an object
    explicit OXWeakContainer(const std::shared_ptr<T>& object) : object_(object) {}

    // The object, kept alive for as long as the caller holds the result; null once it is gone.
    std::shared_ptr<T> object() const { return object_.lock(); }

private:
    std::weak_ptr<T> object_;
};

}  // namespace ox
