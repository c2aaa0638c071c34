/*
 * Registers OXExecutionResultStatus, adding its interfaces, coding and class operations.
 */
#include "kit/foundation/OXExecutionResultStatus.h"

namespace ox {

OX_REGISTER_ENUM(OXExecutionResultStatus)

}  // namespace ox
