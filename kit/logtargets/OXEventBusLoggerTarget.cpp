/*
 * Turns each log line into a standard-layout string and posts it on the bus, wrapped in a new
 * OXLoggerEvent per line.
 */
#include "kit/logtargets/OXEventBusLoggerTarget.h"

#include "kit/logtargets/OXLoggerEvent.h"
#include "kit/logtargets/internal/OXLogLine.h"

namespace ox {

OXEventBusLoggerTarget::OXEventBusLoggerTarget(std::shared_ptr<OXEventBus> eventBus)
    : eventBus_(std::move(eventBus)) {
    // outputString dereferences eventBus_ without a check, so a null bus must be stopped here.
    OX_PARAMETER_ASSERT(eventBus_ != nullptr, "");
}

void OXEventBusLoggerTarget::outputString(std::string_view message, const char* file, std::int32_t line,
                                          OXLogLevel logLevel, std::string_view category) {
    eventBus_->post(
        std::make_shared<OXLoggerEvent>(detail::standardLogLine(message, file, line, logLevel, category)));
}

}  // namespace ox
