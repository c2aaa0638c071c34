#pragma once
// The text form of a media time: the platform's description, or the empty text
// when it has none.
//
//   ox::ox_description(ox::MediaTime::make(1, 2));  // "{1/2 = 0.500}"
//
// Threading: pure function, any thread.

#include <string>

#include "platform/ui/MediaTime.h"

namespace ox {

std::string ox_description(const MediaTime& time);

}  // namespace ox
