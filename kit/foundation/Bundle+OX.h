#pragma once
// The kit's reads of a bundle: the application's version, build number and name
// from the information dictionary, and resources found by their full file name.
// The three reads log the kit's nullability line and give nothing when the
// value is missing or not a text.
//
//   std::optional<std::string> version = ox::ox_shortVersionString(*ox::Bundle::main());  // "1.0"
//   auto path = ox::ox_pathForResource(*ox::Bundle::main(), "defaults.json");
//
// Threading: any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/Bundle.h"

namespace ox {

class Class;

std::optional<std::string> ox_shortVersionString(const Bundle& bundle);  // "CFBundleShortVersionString"
std::optional<std::string> ox_buildNumberString(const Bundle& bundle);   // "CFBundleVersion"
std::optional<std::string> ox_bundleName(const Bundle& bundle);          // "CFBundleName"

// The resource whose name is the file name without its last extension and whose
// type is that extension ("data.json" -> "data", "json"); absent when not found.
std::optional<std::filesystem::path> ox_pathForResource(const Bundle& bundle, std::string_view fileName);
// The same in the bundle that holds the class.
std::optional<std::filesystem::path> ox_pathForResource(std::string_view fileName, const Class& nearClass);

}  // namespace ox
