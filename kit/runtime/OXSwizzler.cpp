#include "kit/runtime/OXSwizzler.h"

#include "platform/core/Exception.h"

namespace ox {

namespace {

const MethodInfo* find(std::string_view selector, OXSwizzlerType type, OXSwizzlerMode mode, const Class& cls) {
    switch (type) {
        case OXSwizzlerTypeClassMethod:
            if (mode == OXSwizzlerModeOwnMethods) return cls.ownClassMethod(selector);
            if (mode == OXSwizzlerModeInherited) return cls.classMethod(selector);
            return nullptr;
        case OXSwizzlerTypeInstanceMethod:
            if (mode == OXSwizzlerModeOwnMethods) return cls.ownMethod(selector);
            if (mode == OXSwizzlerModeInherited) return cls.method(selector);
            return nullptr;
    }
    return nullptr;
}

}  // namespace

void OXSwizzler::swizzle(std::string_view selector, OXSwizzlerType type, OXSwizzlerMode mode, const Class& cls,
                         const Hook& hook) {
    // Method tables are fixed once built: the look-up needs no lock. The one
    // lock is the method table's own, taken by replace() (re-entrant, so a hook
    // may swizzle in turn); a lock of our own around it would be taken in the
    // other order by a replacement whose `make` swizzles.
    const MethodInfo* method = find(selector, type, mode, cls);
    if (!method)
        raiseAssertion("method", "+[OXSwizzler swizzle:type:mode:class:hook:]", "OXSwizzler", __LINE__,
                       stringWithFormat("Selector %@ does not exist in class %@", selector, cls.name()));
    if (!hook)
        raiseParameterAssertion("hook", "+[OXSwizzler swizzle:type:mode:class:hook:]", "OXSwizzler", __LINE__,
                                "A hook is required");
    method->invoke.replace([&](const Implementation& previous) { return hook(previous, *method); });
}

void OXSwizzler::swizzle(std::string_view selector, OXSwizzlerType type, const Class& cls, const Hook& hook) {
    swizzle(selector, type, OXSwizzlerModeInherited, cls, hook);
}

}  // namespace ox
