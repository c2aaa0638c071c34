// Method lookup, message sending and forwarding, and key paths: the parts of
// ox::Object and ox::Class that the runtime helpers build on.
#include <cstdio>

#include "platform/core/Exception.h"
#include "platform/core/Object.h"

namespace ox {

namespace {

// Linear scan that returns the first entry whose name matches, so with duplicate names the earlier
// one wins. The pointer points into the vector and stays valid only while that vector is not
// resized.
const MethodInfo* findIn(const std::vector<MethodInfo>& methods, std::string_view name) {
    for (const MethodInfo& m : methods)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace

// Uses the inherited instance-method lookup only, so a class-level method such as Shape's "kind"
// makes this false.
bool Object::respondsToSelector(std::string_view method) const { return objectClass().method(method) != nullptr; }

// An unknown name is not an error here: it goes to the receiver's forwardInvocation, and whatever
// that returns or throws becomes the result of the send.
Value sendMessage(Object& receiver, std::string_view method, std::span<const Value> arguments) {
    const MethodInfo* m = receiver.objectClass().method(method);
    if (!m) return receiver.forwardInvocation(method, arguments);
    return m->invoke(receiver, arguments);
}

// Each pass takes the text before the first dot as the key. An object answers through valueForKey
// and anything else through find. Example: "inner.extras.colour.name" reads object inner, then its
// computed extras dictionary, then "colour", then "name".
std::optional<Value> valueForKeyPath(const Value& root, std::string_view keyPath) {
    Value current = root;
    while (true) {
        std::size_t dot = keyPath.find('.');
        std::string_view key = keyPath.substr(0, dot);
        std::optional<Value> next;
        if (ObjectRef o = current.object()) next = o->valueForKey(key);
        else if (const Value* member = current.find(key)) next = *member;
        // A null value counts as missing at every step, including the last, so the caller cannot
        // tell a null property from an absent one.
        if (!next || next->isNull()) return std::nullopt;
        // No dot was left, so this was the last key.
        if (dot == std::string_view::npos) return next;
        current = std::move(*next);
        // Skips the key and its dot; an empty segment such as in "inner..sides" then looks up ""
        // and ends the walk.
        keyPath.remove_prefix(dot + 1);
    }
}

// Reads the first key from this object, then hands the rest of the path to the free function, so
// the null and missing rules are the same.
std::optional<Value> Object::valueForKeyPath(std::string_view keyPath) const {
    std::size_t dot = keyPath.find('.');
    std::optional<Value> first = valueForKey(keyPath.substr(0, dot));
    if (!first || first->isNull()) return std::nullopt;
    if (dot == std::string_view::npos) return first;
    return ox::valueForKeyPath(*first, keyPath.substr(dot + 1));
}

const MethodInfo* Class::ownMethod(std::string_view name) const { return findIn(methods_, name); }

const MethodInfo* Class::ownClassMethod(std::string_view name) const { return findIn(classMethods_, name); }

// Walks the superclass chain from this class upward, so the nearest definition wins over an
// inherited one.
const MethodInfo* Class::classMethod(std::string_view name) const {
    for (const Class* c = this; c; c = c->superclass_)
        if (const MethodInfo* m = findIn(c->classMethods_, name)) return m;
    return nullptr;
}

// Looks up through superclasses and throws NSInvalidArgumentException with a "+[Class name]"
// reason when no class in the chain defines the name.
Value Class::performClassMethod(std::string_view method, std::span<const Value> arguments) const {
    const MethodInfo* m = classMethod(method);
    if (!m)
        throw Exception(std::string(NSInvalidArgumentException),
                        "+[" + name_ + " " + std::string(method) + "]: unrecognized selector sent to class " + name_);
    // There is no instance, so the receiver carries only the class the message was sent to; an
    // inherited implementation can see the subclass through it.
    return m->invoke.call(Receiver{nullptr, this}, arguments);
}

// Searches only the instance tables, so a name that exists only as a class method gives nullopt.
std::optional<MethodSignature> Class::instanceMethodSignature(std::string_view name) const {
    const MethodInfo* m = method(name);
    if (!m) return std::nullopt;
    return m->signature();
}

}  // namespace ox
