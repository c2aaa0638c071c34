#pragma once
// The kit's error codes. Each code's registered description is its own name;
// the table is registered in the shared OXErrorCodesRegistry when the kit is
// loaded, before main.
//
//   auto e = ox::ox_errorWithCode(ox::OXErrorCodeFileNotFound);
//   ox::ox_errorCodeDescription(e);   // "OXErrorCodeFileNotFound"
//
// Threading: constants; any thread.

#include <cstdint>
#include <map>
#include <string>

namespace ox {

enum OXErrorCode : std::int64_t {
    OXErrorCodeObjectCreationFailed = 0,
    OXErrorCodeFileUnknownError = 1,
    OXErrorCodeFileNotFound = 2,
    OXErrorCodeFileAlreadyExists = 3,
    OXErrorCodeFileReadFailed = 4,
    OXErrorCodeFileWriteFailed = 5,
    OXErrorCodeFileRemovalFailed = 6,
    OXErrorCodePOSIX = 7,
    OXErrorCodeBadHeader = 8,
    OXErrorCodeNullValueGiven = 9,
    OXErrorCodeCompressionFailed = 10,
    OXErrorCodeDecryptionFailed = 11,
    OXErrorCodeHexDecodingFailed = 12,
    OXErrorCodeInvalidArgument = 13,
    OXErrorCodeExceptionRaised = 14,
    OXErrorCodeEncryptionFailed = 15,
    OXErrorCodeKeychainStorageOperationFailed = 16,
    OXErrorCodeOperationCancelled = 17,
    OXErrorCodeDecodingFailed = 18,
    OXErrorCodeDownloadFailed = 19,
};

// The 20 entries the kit registers: code -> its own name.
const std::map<std::int64_t, std::string>& OXKitErrorCodeTable();

}  // namespace ox
