#pragma once
// The typed view of a bundle's version, build number and name, for any object
// that offers a bundle identifier and information-dictionary values. The three
// properties are required: a value that is missing or not a text is a broken
// configuration and raises the internal-inconsistency exception. The build
// number and name are read under the current OXBundleInfoPlistKeys keys.
//
//   auto bundle = ox::OXBundle::of(ox::Bundle::main());
//   std::string v = bundle->version();      // "1.0"
//   std::string b = bundle->buildNumber();  // "1"
//
// Threading: any thread, as far as the implementing object allows; the
// platform bundle's view may be used from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox {

class Bundle;

class OXBundle {
public:
    virtual ~OXBundle() = default;

    virtual std::optional<std::string> bundleIdentifier() const = 0;
    virtual std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const = 0;

    std::string version() const;
    std::string buildNumber() const;
    std::string bundleName() const;

    // The platform bundle through this interface.
    static std::shared_ptr<const OXBundle> of(std::shared_ptr<const Bundle> bundle);
};

}  // namespace ox
