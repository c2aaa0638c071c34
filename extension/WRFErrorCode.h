#pragma once
// The extension's own error codes, in the kit's domain. They are not
// registered, so their records carry no code description.
//
//   ox::ox_errorWithCodeDescription(wrf::WRFErrorCodeNotificationProcessingFailed, "Notification identifier is missing");
//
// Threading: constants.

#include <cstdint>

namespace wrf {

inline constexpr std::int64_t WRFErrorCodeNotificationProcessingFailed = 285212705;  // 0x11000021
inline constexpr std::int64_t WRFErrorCodeUsageEventFailed = 285212716;              // 0x1100002C

// Category of the extension's log lines.
inline constexpr const char* WRFLogCategory = "WrenfallNotificationService";

}  // namespace wrf
