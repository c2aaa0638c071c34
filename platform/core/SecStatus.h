#pragma once
// Statuses of the secure item store and their message texts: one table, used by
// the store's callers (SecCopyErrorMessageString) and by the kit's keychain
// errors. Kept apart from the store so that reading a message needs no database.
//
//   if (status != ox::errSecSuccess) std::cerr << ox::SecCopyErrorMessageString(status).value_or("?");
//
// Threading: any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace ox {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecDiskFull = -34;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecWrPerm = -61;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecInvalidKeychain = -25295;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;

// The message for a status, absent for a status the table does not know.
std::optional<std::string> SecCopyErrorMessageString(OSStatus status);

}  // namespace ox
