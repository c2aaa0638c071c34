#pragma once
// The access group of keychain items: the full group name as the secure item
// store expects it, application-identifier prefix included. Creating a group
// checks that the program is entitled to it (the main bundle's
// "ox-keychain-access-groups", platform/keychain/SecItem.h); a missing
// entitlement is a configuration error and raises.
//
//   auto shared = ox::OXKeychainAccessGroup::defaultSharedGroup();   // "<prefix>com.orrimax.shared"
//   auto mine = std::make_shared<ox::OXKeychainAccessGroup>("ABCDE12345.com.orrimax.app");
//
// Raises NSInternalInconsistencyException with "Entitlement missing for access
// group: <id>" (condition "status != errSecMissingEntitlement") and, for the
// default groups, "Cannot find AppIdentifierPrefix in the application's main
// bundle plist". Any other store failure during the check is logged at ERROR
// ("Failed checking whether entitlement exists for access group: <id>") and
// the group is created.
//
// Threading: immutable; any thread.

#include <memory>
#include <string>
#include <string_view>

#include "kit/foundation/OXValueObject.h"

namespace ox {

class OXKeychainAccessGroup : public OXValueObject {
    OX_CLASS(OXKeychainAccessGroup, OXValueObject)
public:
    // Runs the entitlement check before keeping the identifier.
    explicit OXKeychainAccessGroup(std::string identifier);

    const std::string& identifier() const { return identifier_; }

    // "<prefix>com.orrimax.enterprise.shared" for a main bundle whose identifier
    // begins with "com.orrimax.enterprise", else "<prefix>com.orrimax.shared".
    static std::shared_ptr<OXKeychainAccessGroup> defaultSharedGroup();
    // "<prefix><main bundle identifier>".
    static std::shared_ptr<OXKeychainAccessGroup> defaultPrivateGroup();
    // The main bundle's "AppIdentifierPrefix" followed directly by the suffix.
    static std::string nameByAddingAppIdentifierPrefixToSuffix(std::string_view suffix);
    static void verifyEntitlementExistsForAccessGroupID(const std::string& accessGroupID);

private:
    std::string identifier_;
};

}  // namespace ox
