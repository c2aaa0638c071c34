#pragma once
// Conversion between ox::Value and JSON for the spools. Not API.
//
// To JSON: null, booleans, numbers, text, arrays and dictionaries map directly;
// bytes become Base64 text, URLs their text, UUIDs their canonical text, dates
// seconds since 1970, error records {"domain", "code", "user_info"} (causes
// included), kit objects their description. From JSON: null, booleans,
// integers, doubles, text, arrays and dictionaries.
//
// Threading: pure functions; any thread.

#include <nlohmann/json.hpp>

#include "platform/core/Value.h"

namespace ox::analytics_internal {

nlohmann::json toJSON(const Value& value);
Value fromJSON(const nlohmann::json& json);

// One line of JSON, no trailing newline. Text that is not valid UTF-8 is
// written with U+FFFD in place of the bad bytes rather than failing.
std::string serializeLine(const Value& value);

}  // namespace ox::analytics_internal
