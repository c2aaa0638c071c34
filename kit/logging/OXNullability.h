#pragma once
// The kit-wide nullability check: where a value an operation promises turns out
// absent, the kit logs one fixed ERROR line and goes on with the absent value.
//
//   auto name = ox::ox_checkNonnull(bundle.objectForInfoDictionaryKey("CFBundleName"));
//
// Threading: any thread.

#include <optional>

namespace ox {

inline constexpr const char* OXNullabilityMessage = "Nullable object can not be converted to nonnull because its value is nil";

// Logs the line: ERROR, file "OXNullability", line 17, category "DEDiv".
void OXLogNullability();

// Logs when v is empty (absent optional or null pointer) and hands v back unchanged.
template <class T>
const T& ox_checkNonnull(const T& v) {
    if (!v) OXLogNullability();
    return v;
}

}  // namespace ox
