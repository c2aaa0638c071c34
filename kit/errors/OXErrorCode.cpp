/*
 * Builds the kit's code-to-name table and registers it in the shared registry from a load-time
 * constructor, so lookups made before main, including those in tests, already see the kit's twenty
 * codes. The table is a function-local static returned by reference, so the registrar and every
 * later reader share one map, built on first call.
 */
#include "kit/errors/OXErrorCode.h"

#include "kit/errors/OXErrorCodesRegistry.h"

namespace ox {

const std::map<std::int64_t, std::string>& OXKitErrorCodeTable() {
    // Initialised once, on first call, with the language's thread-safe static initialisation; it
    // is never rebuilt, and registering it a second time in the same registry raises, because
    // every code and name in it would already be present.
    static const std::map<std::int64_t, std::string> table = {
        {OXErrorCodeObjectCreationFailed, "OXErrorCodeObjectCreationFailed"},
        {OXErrorCodeFileUnknownError, "OXErrorCodeFileUnknownError"},
        {OXErrorCodeFileNotFound, "OXErrorCodeFileNotFound"},
        {OXErrorCodeFileAlreadyExists, "OXErrorCodeFileAlreadyExists"},
        {OXErrorCodeFileReadFailed, "OXErrorCodeFileReadFailed"},
        {OXErrorCodeFileWriteFailed, "OXErrorCodeFileWriteFailed"},
        {OXErrorCodeFileRemovalFailed, "OXErrorCodeFileRemovalFailed"},
        {OXErrorCodePOSIX, "OXErrorCodePOSIX"},
        {OXErrorCodeBadHeader, "OXErrorCodeBadHeader"},
        {OXErrorCodeNullValueGiven, "OXErrorCodeNullValueGiven"},
        {OXErrorCodeCompressionFailed, "OXErrorCodeCompressionFailed"},
        {OXErrorCodeDecryptionFailed, "OXErrorCodeDecryptionFailed"},
        {OXErrorCodeHexDecodingFailed, "OXErrorCodeHexDecodingFailed"},
        {OXErrorCodeInvalidArgument, "OXErrorCodeInvalidArgument"},
        {OXErrorCodeExceptionRaised, "OXErrorCodeExceptionRaised"},
        {OXErrorCodeEncryptionFailed, "OXErrorCodeEncryptionFailed"},
        {OXErrorCodeKeychainStorageOperationFailed, "OXErrorCodeKeychainStorageOperationFailed"},
        {OXErrorCodeOperationCancelled, "OXErrorCodeOperationCancelled"},
        {OXErrorCodeDecodingFailed, "OXErrorCodeDecodingFailed"},
        {OXErrorCodeDownloadFailed, "OXErrorCodeDownloadFailed"},
    };
    return table;
}

// The kit's registrar for its product identifier, run when the library is loaded.
__attribute__((constructor)) static void __OXErrorCodesRegistrarDEDivErrorCodeProductID_0() {
    // This runs at load time, before main. It relies on sharedRegistry being usable that early,
    // which holds because the registry is created on demand inside a function rather than as a
    // namespace-scope object.
    OXErrorCodesRegistry::sharedRegistry().registerErrorCodes(OXKitErrorCodeTable());
}

}  // namespace ox
