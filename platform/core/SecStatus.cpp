/*
 * Looks up a fixed English message for each store status with a single switch. A status outside
 * the table gives an absent result, so each caller picks its own fallback text. The function holds
 * no state and can be called from any thread.
 */
#include "platform/core/SecStatus.h"

namespace ox {

std::optional<std::string> SecCopyErrorMessageString(OSStatus status) {
    switch (status) {
        case errSecSuccess: return "No error.";
        case errSecUnimplemented: return "Function or operation not implemented.";
        case errSecDiskFull: return "The disk is full.";
        case errSecIO: return "The keychain database could not be read or written.";
        case errSecParam: return "One or more parameters passed to a function were not valid.";
        case errSecWrPerm: return "The keychain database may not be written: permission denied.";
        case errSecAllocate: return "Failed to allocate memory.";
        case errSecUserCanceled: return "User canceled the operation.";
        case errSecNotAvailable: return "No keychain is available.";
        case errSecAuthFailed: return "The user name or passphrase you entered is not correct.";
        case errSecInvalidKeychain:
            return "The keychain database is damaged or is not a keychain database; it was left as it is.";
        case errSecDuplicateItem: return "The specified item already exists in the keychain.";
        case errSecItemNotFound: return "The specified item could not be found in the keychain.";
        case errSecInteractionNotAllowed: return "User interaction is not allowed.";
        case errSecDecode: return "Unable to decode the provided data.";
        case errSecMissingEntitlement: return "A required entitlement isn't present.";
        // Unknown statuses are absent rather than mapped to a generic text. This covers positive
        // ones and any code not listed, and it lets a caller tell a known message from none.
        default: return std::nullopt;
    }
}

}  // namespace ox
