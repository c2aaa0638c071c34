/*
 * Logs the kit's fixed nullability message as one ERROR line through the shared logger.
 */
#include "kit/logging/OXNullability.h"

#include "kit/logging/OXLogger.h"

namespace ox {

void OXLogNullability() {
    OXLogger::sharedLogger().logWithString(OXNullabilityMessage, OXLogLevel::Error, "OXNullability", 17,
                                           OXKitLogCategory);
}

}  // namespace ox
