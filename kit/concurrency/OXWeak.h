#pragma once
// Two small value wrappers. OXWeak<T> holds an object weakly and reads as
// that object while it lives and as none afterwards; a value that is not an
// object is boxed for the weak reference, and since nothing else holds the
// box it reads as none at once. AnyClassHashable makes a class record usable
// as a dictionary key: equal when it wraps the very same class.
//
//   ox::OXWeak<Session> weak(session);
//   if (auto s = weak.value()) s->close();
//   std::unordered_map<ox::AnyClassHashable, int> counts{{ox::AnyClassHashable(Session::staticClass()), 1}};
//
// Threading: both are immutable values; any thread (the weak read is atomic).
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/core/Object.h"

namespace ox {

namespace detail {
template <class X>
inline constexpr bool isSharedPtr = false;
template <class X>
inline constexpr bool isSharedPtr<std::shared_ptr<X>> = true;
}  // namespace detail

template <class T>
class OXWeak {
public:
    // Held weakly; reads as none when the object is not a T.
    template <class U>
    explicit OXWeak(const std::shared_ptr<U>& object)
        : valueProvider_([weak = std::weak_ptr<U>(object)]() -> std::shared_ptr<T> {
              auto strong = weak.lock();
              if constexpr (std::is_convertible_v<std::shared_ptr<U>, std::shared_ptr<T>>) {
                  return strong;
              } else if constexpr (std::is_polymorphic_v<U>) {
                  return std::dynamic_pointer_cast<T>(strong);
              } else {
                  return nullptr;
              }
          }) {}
    // Anything else is boxed, and the box is gone at once.
    template <class V>
        requires(!std::is_same_v<std::decay_t<V>, OXWeak> && !detail::isSharedPtr<std::decay_t<V>>)
    explicit OXWeak(V&& value) : OXWeak(std::make_shared<std::decay_t<V>>(std::forward<V>(value))) {}

    // The object, or null once it is gone.
    std::shared_ptr<T> value() const { return valueProvider_(); }

private:
    std::function<std::shared_ptr<T>()> valueProvider_;
};

class AnyClassHashable {
public:
    explicit AnyClassHashable(const Class& wrappedClass) : wrappedClass_(&wrappedClass) {}
    const Class& wrappedClass() const { return *wrappedClass_; }
    friend bool operator==(const AnyClassHashable& a, const AnyClassHashable& b) {
        return a.wrappedClass_ == b.wrappedClass_;
    }

private:
    const Class* wrappedClass_;
};

}  // namespace ox

template <>
struct std::hash<ox::AnyClassHashable> {
    std::size_t operator()(const ox::AnyClassHashable& c) const {
        return std::hash<const ox::Class*>{}(&c.wrappedClass());
    }
};
