/*
 * Declares message as OXLoggerEvent's stored property on its registered class.
 */
#include "kit/logtargets/OXLoggerEvent.h"

namespace ox {

OX_REGISTER_CLASS(OXLoggerEvent, c) {
    c.storedProperty("message", [](const OXLoggerEvent& e) -> const std::string& { return e.message(); });
}

}  // namespace ox
