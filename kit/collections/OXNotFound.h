#pragma once
// The index that searches answer when nothing matches: the largest signed
// machine integer, as the platform's collections report it.
//
//   if (ox::ox_firstIndex(names, isEmpty) == ox::OXNotFound) { ... }
//
// Threading: a constant; any thread.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ox {

inline constexpr std::size_t OXNotFound = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace ox
