#include "kit/foundation/OXObjcTrinary.h"

namespace ox {

OX_REGISTER_ENUM(OXObjcTrinary)

}  // namespace ox
