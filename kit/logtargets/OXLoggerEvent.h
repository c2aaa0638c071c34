#pragma once
// The event that OXEventBusLoggerTarget posts for every log line: a value object
// holding the formatted line.
//
//   bus->addObserver(console, &Console::show, ox::OXLoggerEvent::staticClass());
//   void Console::show(const std::shared_ptr<ox::OXLoggerEvent>& e) { print(e->message()); }
//
// Threading: immutable; any thread.

#include <string>

#include "kit/foundation/OXValueObject.h"

namespace ox {

class OXLoggerEvent : public OXValueObject {
    OX_CLASS(OXLoggerEvent, OXValueObject)
public:
    explicit OXLoggerEvent(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

}  // namespace ox
