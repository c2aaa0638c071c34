/*
 * Implements a proxy that reaches its target through a weak reference, locking it once per
 * question so the target stays alive for that call. The target's class is recorded at
 * construction, seen through any chain of proxies. Once the target is gone, forwarded calls are
 * answered from that class's method signatures, and identity questions answer false, zero, null or
 * empty.
 */
#include "kit/runtime/OXWeakProxy.h"

namespace ox {

// No methods are registered, so every call by name the proxy receives goes to forwardInvocation.
OX_REGISTER_CLASS(OXWeakProxy, c) {}

namespace {

// A proxy's own class knows none of its target's methods: through a chain of
// proxies, the class recorded is the one at its end.
const Class* classBehind(const ObjectRef& target) {
    // An inner proxy's own class would know none of the target's methods, so its recorded class is
    // taken instead.
    if (auto* proxy = dynamic_cast<const OXWeakProxy*>(target.get())) return proxy->targetClass();
    return target ? &target->objectClass() : nullptr;
}

}  // namespace

// `targetClass_` is fixed here and never changes, so it stays available after the target dies.
OXWeakProxy::OXWeakProxy(const ObjectRef& target) : target_(target), targetClass_(classBehind(target)) {}

std::shared_ptr<OXWeakProxy> OXWeakProxy::proxyWithTarget(const ObjectRef& target) {
    return std::make_shared<OXWeakProxy>(target);
}

const Class* OXWeakProxy::proxiedClass() const {
    ObjectRef t = target();
    return t ? &t->objectClass() : nullptr;
}

const Class* OXWeakProxy::proxiedSuperclass() const {
    const Class* c = proxiedClass();
    return c ? c->superclass() : nullptr;
}

bool OXWeakProxy::isKindOfClass(const Class& c) const {
    ObjectRef t = target();
    return t && t->isKindOfClass(c);
}

// A gone target gives a null class, which never equals `&c`.
bool OXWeakProxy::isMemberOfClass(const Class& c) const { return proxiedClass() == &c; }

bool OXWeakProxy::conformsTo(const Interface& i) const {
    ObjectRef t = target();
    return t && t->conformsTo(i);
}

bool OXWeakProxy::respondsToSelector(std::string_view method) const {
    ObjectRef t = target();
    return t && t->respondsToSelector(method);
}

bool OXWeakProxy::isEqual(const Object& other) const {
    ObjectRef t = target();
    return t && t->isEqual(other);
}

std::size_t OXWeakProxy::hash() const {
    ObjectRef t = target();
    return t ? t->hash() : 0;
}

std::string OXWeakProxy::description() const {
    ObjectRef t = target();
    return t ? t->description() : std::string();
}

std::string OXWeakProxy::debugDescription() const {
    ObjectRef t = target();
    return t ? t->debugDescription() : std::string();
}

Value OXWeakProxy::forwardInvocation(std::string_view method, std::span<const Value> arguments) {
    // A live target is locked for the length of the call and receives it by name.
    if (ObjectRef t = target()) return sendMessage(*t, method, arguments);
    const MethodInfo* m = targetClass_ ? targetClass_->method(method) : nullptr;
    // No recorded class, or a name that class lacks, goes to the base handling, which the header
    // says raises "unrecognized selector".
    if (!m) return Object::forwardInvocation(method, arguments);
    // A gone target's answer comes from the recorded class's signature: zero, false, null or zero
    // bytes, matching the result kind.
    return m->signature().zeroFilledResult();
}

}  // namespace ox
