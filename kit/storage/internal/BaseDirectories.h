#pragma once
// The directories OXPath resolves against, each kept once found.
// Kept apart from OXFileManager.h so that OXPath's source, which meets the
// archive headers, does not also meet the bundle headers.
//
// Threading: any thread.

#include <optional>
#include <string>

namespace ox::storage_detail {

enum class BaseDirectory { Temporary, Documents, Caches, ApplicationSupport, Library, MainBundle };

// Absent while the container's directories cannot be had.
std::optional<std::string> baseDirectory(BaseDirectory kind);

}  // namespace ox::storage_detail
