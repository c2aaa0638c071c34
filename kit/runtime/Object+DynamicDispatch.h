#pragma once
// Calling a method by name with up to two object arguments, telling methods
// with a result from methods without one; and a few shorthands on any object.
//
//   std::optional<ox::Value> r = ox::ox_dispatchSelector(dog, "fetch:", ox::Value(ball));
//   // absent: dog has no "fetch:", or it returns nothing (or null)
//   ox::addToArray(ox::Value(dog), kennel);
//   auto maxWidth = ox::ox_maxValueForKeyPath(ox::Value(layout), "width");  // reads "maxWidth"
//
// Dispatch of a name the receiver does not respond to returns absent without
// calling anything. A method whose arguments are not all objects ("@"), or that
// takes another number of arguments than given, is a parameter assertion; an
// argument of the wrong kind of object raises the invalid-argument exception.
// A weak proxy dispatches to its target while it lives and answers absent once
// it is gone.
//
// Threading: any thread (the methods called decide for themselves).

#include <optional>
#include <string>
#include <string_view>

#include "kit/runtime/OXMethodSignatureCache.h"
#include "platform/core/Object.h"

namespace ox {

// The process-wide method-signature cache.
OXMethodSignatureCache& ox_methodSignatureCache();
// Whether the receiver's class's instance method of that name returns nothing
// (for a proxy, its target's class).
bool ox_isVoidMethod(const Object& receiver, std::string_view selector);

std::optional<Value> ox_dispatchSelector(Object& receiver, std::string_view selector);
std::optional<Value> ox_dispatchSelector(Object& receiver, std::string_view selector, const Value& object);
std::optional<Value> ox_dispatchSelector(Object& receiver, std::string_view selector, const Value& object,
                                         const Value& other);

// Collection shorthands: the receiver goes into the collection. A null receiver
// adds nothing.
void addToSet(const Value& receiver, Set& set);
void addToArray(const Value& receiver, Array& array);
void setInDictionary(const Value& receiver, Dictionary& dictionary, std::string key);

// The receiver's value for the key path prefixed with "min", "max" or "default"
// (its first character upper-cased: "radius" reads "minRadius"); an empty key
// path reads "min", "max" or "default". The receiver is an object or a dictionary.
std::optional<Value> ox_minValueForKeyPath(const Value& receiver, std::string_view keyPath);
std::optional<Value> ox_maxValueForKeyPath(const Value& receiver, std::string_view keyPath);
std::optional<Value> ox_defaultValueForKeyPath(const Value& receiver, std::string_view keyPath);

}  // namespace ox
