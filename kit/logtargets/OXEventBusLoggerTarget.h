#pragma once
// A log target that posts every line, in the standard layout, as an
// OXLoggerEvent on an event bus, so observers of the bus see the log as events.
//
//   auto bus = std::make_shared<ox::OXEventBus>();
//   ox::OXLogger::sharedLogger().registerTarget(std::make_shared<ox::OXEventBusLoggerTarget>(bus),
//                                               ox::OXLogLevel::Warning);
//
// Threading: posts on the logging thread while the logger's lock is held, so the
// bus's observers run there too; an observer that logs re-enters the lock.

#include <memory>

#include "kit/events/OXEventBus.h"
#include "kit/logging/OXLoggerTarget.h"

namespace ox {

class OXEventBusLoggerTarget : public OXLoggerTarget {
public:
    explicit OXEventBusLoggerTarget(std::shared_ptr<OXEventBus> eventBus);
    const std::shared_ptr<OXEventBus>& eventBus() const { return eventBus_; }

    void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel logLevel,
                      std::string_view category) override;

private:
    std::shared_ptr<OXEventBus> eventBus_;
};

}  // namespace ox
