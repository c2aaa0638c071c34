#pragma once
// Keeps recent log messages in memory: OXVolatileMessageContainer is the kit's
// one, fed by OXMessageContainerLogger or OXEventBusObserver.
//
//   container->addMessage("12:00:00.000 [ERROR] [DEDiv/Net:12] timeout");
//   std::string all = container->messageLog();   // kept messages, oldest first, joined by "\n"
//
// Threading: implementations state theirs; the kit's may be used from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Object.h"

namespace ox {

class OXMessageContainer {
    OX_INTERFACE(OXMessageContainer)
public:
    virtual ~OXMessageContainer() = default;
    virtual void addMessage(std::string_view message) = 0;
    // All kept messages joined by "\n", oldest first; empty when none.
    virtual std::string messageLog() const = 0;
    // Oldest first.
    virtual std::vector<std::string> messages() const = 0;
};

}  // namespace ox
