/*
 * Gives any object that offers a bundle identifier and information-dictionary lookups a typed
 * version, build number and name. The three reads assert that a text value is present. The build
 * number and name fetch their key from OXBundleInfoPlistKeys on every call, so a replaced key
 * takes effect at once. The private PlatformBundle adapts the platform Bundle by forwarding both
 * lookups.
 */
#include "kit/foundation/OXBundle.h"

#include "kit/foundation/OXBundleInfoPlistKeys.h"
#include "platform/bundle/Bundle.h"
#include "platform/core/Exception.h"

namespace ox {

namespace {

// Shares ownership of the platform bundle, so the view keeps it alive.
class PlatformBundle final : public OXBundle {
public:
    explicit PlatformBundle(std::shared_ptr<const Bundle> bundle) : bundle_(std::move(bundle)) {}
    std::optional<std::string> bundleIdentifier() const override { return bundle_->bundleIdentifier(); }
    std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const override {
        return bundle_->objectForInfoDictionaryKey(key);
    }

private:
    std::shared_ptr<const Bundle> bundle_;
};

}  // namespace

// Rejects a null bundle through the parameter assertion before wrapping it.
std::shared_ptr<const OXBundle> OXBundle::of(std::shared_ptr<const Bundle> bundle) {
    OX_PARAMETER_ASSERT(bundle != nullptr, "");
    return std::make_shared<PlatformBundle>(std::move(bundle));
}

// The version key is a fixed constant. The tests expect a missing or non-text value to raise
// NSInternalInconsistencyException, with a message that names the key.
std::string OXBundle::version() const {
    std::string key(OXBundleInfoPlistKeys::versionStringKey());
    std::optional<Value> value = objectForInfoDictionaryKey(key);
    OX_ASSERT(value && value->string(), "The bundle's information dictionary has no text under %@", key);
    return *value->string();
}

// The key is read at each call, not cached, so a key set later is still used.
std::string OXBundle::buildNumber() const {
    std::string key = OXBundleInfoPlistKeys::buildNumberKey();
    std::optional<Value> value = objectForInfoDictionaryKey(key);
    OX_ASSERT(value && value->string(), "The bundle's information dictionary has no text under %@", key);
    return *value->string();
}

std::string OXBundle::bundleName() const {
    std::string key = OXBundleInfoPlistKeys::bundleNameKey();
    std::optional<Value> value = objectForInfoDictionaryKey(key);
    OX_ASSERT(value && value->string(), "The bundle's information dictionary has no text under %@", key);
    return *value->string();
}

}  // namespace ox
