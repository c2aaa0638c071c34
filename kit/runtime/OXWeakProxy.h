#pragma once
// A proxy that holds its target weakly: a timer or a notification registration
// can keep the proxy without keeping the target alive.
//
//   auto proxy = ox::OXWeakProxy::proxyWithTarget(controller);
//   proxy->perform("tick");   // reaches controller while it lives
//
// Calls by name that the proxy itself does not implement go to the target, which
// is kept alive for the call. Once the target is gone they are answered from the
// method signature of the class the target had: nothing for a method without
// result, a null value for an object, zero for a number, zero bytes for a
// structure. A name that class lacks raises "unrecognized selector".
//
// The questions about identity (equality, hash, description, responding, class
// and kind) are answered by the target, or with false, zero, null or an empty
// text once it is gone. objectClass() stays the proxy's own record, and the
// base's isKindOfClass and conformsTo answer for the proxy itself, since code
// that casts by them must not take a proxy for its target: use this class's
// members of those names, or target(), to ask about the target.
//
// Threading: any thread; the target is read through a thread-safe weak reference.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/Object.h"

namespace ox {

class OXWeakProxy : public Object {
    OX_CLASS(OXWeakProxy, Object)
public:
    // A null target gives a proxy whose target is gone from the start.
    static std::shared_ptr<OXWeakProxy> proxyWithTarget(const ObjectRef& target);

    ObjectRef target() const { return target_.lock(); }
    // The target's class, recorded at creation; kept after the target is gone.
    // For a target that is itself a weak proxy, the class that one recorded.
    const Class* targetClass() const { return targetClass_; }

    // Answered by the target.
    const Class* proxiedClass() const;       // the target's class; null when gone
    const Class* proxiedSuperclass() const;  // its superclass; null when gone
    bool isKindOfClass(const Class& c) const;
    bool isMemberOfClass(const Class& c) const;
    bool conformsTo(const Interface& i) const;
    bool respondsToSelector(std::string_view method) const override;
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;
    std::string debugDescription() const override;
    bool isProxy() const override { return true; }

    Value forwardInvocation(std::string_view method, std::span<const Value> arguments) override;

    explicit OXWeakProxy(const ObjectRef& target);

private:
    std::weak_ptr<Object> target_;
    const Class* targetClass_;
};

}  // namespace ox
