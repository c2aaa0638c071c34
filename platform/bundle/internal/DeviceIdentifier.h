#pragma once
// The reader of the identifier-for-vendor file, apart from Device so that it
// can be fuzzed. Not API.
//
//   std::optional<ox::UUID> id = ox::bundle_detail::parseIdentifier(bytes);
//
// Threading: a pure function; any thread.

#include <optional>

#include "platform/core/Value.h"

namespace ox::bundle_detail {

// The file's text: one UUID, then any newlines or spaces; absent for anything else.
std::optional<UUID> parseIdentifier(const Bytes& bytes);

}  // namespace ox::bundle_detail
