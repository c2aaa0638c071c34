#pragma once
// File-size caps and error records for the bundle, container and device code
// (files are read with ox::readRegularFile).
//
// Threading: any thread.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/RegularFile.h"
#include "platform/core/Value.h"

namespace ox::bundle_detail {

// Caps by kind of file.
inline constexpr std::uint64_t kMaxPropertyListSize = 8 << 20;  // Info.plist
inline constexpr std::uint64_t kMaxStringsTableSize = 8 << 20;
inline constexpr std::uint64_t kMaxIdentifierSize = 512;

// A POSIX-domain record for errno, with the path, a description and the reason
// (strerror's text when none is given).
ErrorRef posixError(int code, const std::filesystem::path& path, std::string description,
                    std::optional<std::string> reason = std::nullopt);

}  // namespace ox::bundle_detail
