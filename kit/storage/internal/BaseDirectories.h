#pragma once
// The directories OXPath resolves against, each looked up once per process.
// Kept apart from OXFileManager.h so that OXPath's source, which meets the
// archive headers, does not also meet the bundle headers.
//
// Threading: any thread.

#include <string>

namespace ox::storage_detail {

enum class BaseDirectory { Temporary, Documents, Caches, ApplicationSupport, Library, MainBundle };

const std::string& baseDirectory(BaseDirectory kind);

}  // namespace ox::storage_detail
