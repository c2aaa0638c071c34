#pragma once
// The information-dictionary keys the kit reads an application's version, build
// number, name and identifier under. Three of them may be replaced for the whole
// process by an application that keeps those values under keys of its own.
//
//   ox::OXBundleInfoPlistKeys::setBuildNumberKey("MyBuildNumber");  // at start-up
//   std::string key = ox::OXBundleInfoPlistKeys::buildNumberKey();  // "MyBuildNumber"
//
// Threading: any thread; set the keys at start-up, before other threads read them.

#include <string>
#include <string_view>

namespace ox {

class OXBundleInfoPlistKeys {
public:
    static constexpr std::string_view versionStringKey() { return "CFBundleShortVersionString"; }

    // Start as "CFBundleVersion", "CFBundleName" and "CFBundleIdentifier".
    static std::string buildNumberKey();
    static std::string bundleNameKey();
    static std::string bundleIdentifierKey();

    static void setBuildNumberKey(std::string key);
    static void setBundleNameKey(std::string key);
    static void setBundleIdentifierKey(std::string key);
};

}  // namespace ox
