#pragma once
// Whole-file reads and atomic writes with the errno kept, for the bundle,
// container and device code.
//
// Threading: any thread.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace ox::bundle_detail {

// Absent with errno set on failure (a directory gives EISDIR).
std::optional<Bytes> readFile(const std::filesystem::path& path);

// A POSIX-domain record for errno, with the path and a description.
ErrorRef posixError(int code, const std::filesystem::path& path, std::string description);

}  // namespace ox::bundle_detail
