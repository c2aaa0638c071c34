#pragma once
// The kit's operation on the platform's value box: whether it holds exactly the
// given type code.
//
//   ox::ox_isKindOfObjCType(ox::ValueBox::of(std::uint64_t{1}), "Q");   // true
//
// Threading: any thread.

#include <string_view>

#include "platform/core/ValueBox.h"

namespace ox {

// False for an absent code.
inline bool ox_isKindOfObjCType(const ValueBox& box, const char* objCType) {
    return objCType && box.objCType() == std::string_view(objCType);
}

}  // namespace ox
