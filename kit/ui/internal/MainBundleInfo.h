#pragma once
// The main bundle's reads the launch-screen classes need, kept apart from
// their sources: the bundle headers and the archive headers (which OXPath
// brings in) cannot meet in one source file.
//
// Threading: any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox::ui_detail {

// ox_shortVersionString of the main bundle (with its nullability line).
std::optional<std::string> mainBundleShortVersionString();
// The main bundle's information value under `key`, localized where the bundle localizes it.
std::optional<Value> mainBundleInfoValue(std::string_view key);

}  // namespace ox::ui_detail
