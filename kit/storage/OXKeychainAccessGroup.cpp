/*
 * Builds keychain access group names from the main bundle's application-identifier prefix and
 * probes the secure item store before a group is kept. The default shared and private groups both
 * go through the prefixing helper and then the constructor, so each of them has passed the
 * entitlement probe. The keychain storage's default service is also defined here.
 */
#include "kit/storage/OXKeychainAccessGroup.h"

#include "kit/storage/OXKeychainStorage.h"

#include "kit/logging/OXLogger.h"
#include "kit/logging/OXNullability.h"
#include "platform/bundle/Bundle.h"
#include "platform/core/Exception.h"
#include "platform/keychain/SecItem.h"

namespace ox {

// Registers the identifier as the class's stored property under that name.
OX_REGISTER_CLASS(OXKeychainAccessGroup, c) {
    c.storedProperty("identifier", [](const OXKeychainAccessGroup& g) -> const std::string& { return g.identifier(); });
}

OXKeychainAccessGroup::OXKeychainAccessGroup(std::string identifier) {
    // A raise here leaves the group unbuilt; the identifier is kept only after the probe returns.
    verifyEntitlementExistsForAccessGroupID(identifier);
    identifier_ = std::move(identifier);
}

std::string OXKeychainAccessGroup::nameByAddingAppIdentifierPrefixToSuffix(std::string_view suffix) {
    auto prefix = Bundle::main()->objectForInfoDictionaryKey("AppIdentifierPrefix");
    // Raises when the key is missing or its value is not a string.
    if (!prefix || !prefix->string()) {
        raiseAssertion("prefix", "+[OXKeychainAccessGroup nameByAddingAppIdentifierPrefixToSuffix:]",
                       "OXKeychainAccessGroup", __LINE__,
                       "Cannot find AppIdentifierPrefix in the application's main bundle plist");
    }
    // Plain concatenation with no separator: prefix "ABCDE12345." and suffix "com.orrimax.shared"
    // give "ABCDE12345.com.orrimax.shared".
    return *prefix->string() + std::string(suffix);
}

std::shared_ptr<OXKeychainAccessGroup> OXKeychainAccessGroup::defaultSharedGroup() {
    const std::string identifier = Bundle::main()->bundleIdentifier().value_or("");
    // rfind from position 0 is a prefix test; with no bundle identifier, the empty string selects
    // the regular shared suffix.
    const bool enterprise = identifier.rfind("com.orrimax.enterprise", 0) == 0;
    return std::make_shared<OXKeychainAccessGroup>(nameByAddingAppIdentifierPrefixToSuffix(
        enterprise ? "com.orrimax.enterprise.shared" : "com.orrimax.shared"));
}

std::shared_ptr<OXKeychainAccessGroup> OXKeychainAccessGroup::defaultPrivateGroup() {
    auto identifier = ox_checkNonnull(Bundle::main()->bundleIdentifier());
    return std::make_shared<OXKeychainAccessGroup>(nameByAddingAppIdentifierPrefixToSuffix(identifier.value_or("")));
}

void OXKeychainAccessGroup::verifyEntitlementExistsForAccessGroupID(const std::string& accessGroupID) {
    // The probe's service and account are empty strings; only the returned status is used, so no
    // result pointer is passed.
    const Dictionary query{{std::string(kSecClass), Value(kSecClassGenericPassword)},
                           {std::string(kSecAttrAccessGroup), Value(accessGroupID)},
                           {std::string(kSecAttrService), Value("")},
                           {std::string(kSecAttrAccount), Value("")}};
    const OSStatus status = SecItemCopyMatching(query, nullptr);
    // Found and not found both mean the store accepted the access group.
    if (status == errSecSuccess || status == errSecItemNotFound) return;
    if (status == errSecMissingEntitlement) {
        raiseAssertion("status != errSecMissingEntitlement",
                       "+[OXKeychainAccessGroup verifyEntitlementExistsForAccessGroupID:]", "OXKeychainAccessGroup",
                       __LINE__, stringWithFormat("Entitlement missing for access group: %@", accessGroupID));
    }
    // Any other status is logged and the constructor carries on.
    OX_LOG_ERROR("Failed checking whether entitlement exists for access group: %@", accessGroupID);
}

// Here rather than beside the storage: the bundle and archive headers cannot
// share a source file.
std::optional<std::string> OXKeychainStorage::defaultService() {
    return ox_checkNonnull(Bundle::main()->bundleIdentifier());
}

}  // namespace ox
