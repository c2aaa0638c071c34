/*
 * The platform's description, or an empty string when there is none.
 */
#include "kit/ui/MediaTime+OX.h"

namespace ox {

std::string ox_description(const MediaTime& time) { return time.description().value_or(""); }

}  // namespace ox
