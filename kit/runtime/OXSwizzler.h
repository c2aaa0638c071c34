#pragma once
// Replacing a method's implementation with a hook. The hook gets the method's
// current implementation (which stays callable for the life of the process)
// and the method, and returns the implementation that takes its place:
//
//   ox::OXSwizzler::swizzle("greet:", ox::OXSwizzlerTypeInstanceMethod, ox::OXSwizzlerModeOwnMethods,
//       Greeter::staticClass(), [](const ox::Implementation& previous, const ox::MethodInfo&) -> ox::Implementation {
//           return [&previous](const ox::Receiver& self, std::span<const ox::Value> arguments) {
//               return ox::Value(*previous(self, arguments).string() + "!");
//           };
//       });
//
// A swizzle changes the calls made by name: perform, dynamic dispatch
// (ox_dispatchSelector), selector handlers and the calls a proxy forwards. A
// direct member call (greeter.greet(who)) is compiled C++ and never sees it.
//
// A method that is not found raises the internal assertion
// "Selector %@ does not exist in class %@".
//
// Threading: any thread. Swizzles are serialized by one process-wide lock, the
// method tables' (ImplementationSlot::replace), which is re-entrant: a hook, or
// a replacement's `make`, may swizzle in turn. Calls running meanwhile see the
// old or the new implementation, never a mix.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/core/Object.h"

namespace ox {

// Which method table is searched.
enum OXSwizzlerType : std::intptr_t {
    OXSwizzlerTypeClassMethod = 0,     // the class-level methods
    OXSwizzlerTypeInstanceMethod = 1,  // the instance methods
};

// How the method is looked up.
enum OXSwizzlerMode : std::intptr_t {
    OXSwizzlerModeOwnMethods = 0,  // only those the class itself defines, first with the name wins
    OXSwizzlerModeInherited = 1,   // as calls resolve it; an inherited method is replaced where it is defined
};

class OXSwizzler {
public:
    using Hook = std::function<Implementation(const Implementation& previous, const MethodInfo& method)>;

    static void swizzle(std::string_view selector, OXSwizzlerType type, OXSwizzlerMode mode, const Class& cls,
                        const Hook& hook);
    // The same with OXSwizzlerModeInherited.
    static void swizzle(std::string_view selector, OXSwizzlerType type, const Class& cls, const Hook& hook);
};

}  // namespace ox
