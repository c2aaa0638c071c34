/*
 * Tests OXBundle through a dictionary-backed fake and through the platform bundle read from an
 * Info.plist in a temporary directory. It covers the default and replaced keys and the assertion
 * on missing or non-text values. The keys are process-wide, so TearDown puts back all three
 * defaults after each test.
 */
#include "kit/foundation/OXBundle.h"
#include "kit/foundation/OXBundleInfoPlistKeys.h"

#include <fstream>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/bundle/Bundle.h"
#include "platform/core/Exception.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

using ::testing::HasSubstr;

// Any object offering the two reads can be seen through OXBundle.
class DictionaryBundle : public OXBundle {
public:
    // Looks up the stored dictionary and returns nothing for an absent key. The identifier is
    // fixed.
    explicit DictionaryBundle(Dictionary info) : info_(std::move(info)) {}
    std::optional<std::string> bundleIdentifier() const override { return "com.example.fake"; }
    std::optional<Value> objectForInfoDictionaryKey(std::string_view key) const override {
        auto it = info_.find(key);
        return it == info_.end() ? std::nullopt : std::optional(it->second);
    }

private:
    Dictionary info_;
};

class OXBundleTest : public ::testing::Test {
protected:
    void TearDown() override {
        OXBundleInfoPlistKeys::setBuildNumberKey("CFBundleVersion");
        OXBundleInfoPlistKeys::setBundleNameKey("CFBundleName");
        OXBundleInfoPlistKeys::setBundleIdentifierKey("CFBundleIdentifier");
    }
};

TEST_F(OXBundleTest, KeysStartAsThePlatformsAndCanBeReplaced) {
    EXPECT_EQ(OXBundleInfoPlistKeys::versionStringKey(), "CFBundleShortVersionString");
    EXPECT_EQ(OXBundleInfoPlistKeys::buildNumberKey(), "CFBundleVersion");
    EXPECT_EQ(OXBundleInfoPlistKeys::bundleNameKey(), "CFBundleName");
    EXPECT_EQ(OXBundleInfoPlistKeys::bundleIdentifierKey(), "CFBundleIdentifier");
    OXBundleInfoPlistKeys::setBundleIdentifierKey("AppID");
    EXPECT_EQ(OXBundleInfoPlistKeys::bundleIdentifierKey(), "AppID");
}

// After the keys are replaced, the same object answers from "MyBuild" and "MyName". The version
// key stays fixed.
TEST_F(OXBundleTest, TypedPropertiesReadTheCurrentKeys) {
    DictionaryBundle bundle({{"CFBundleShortVersionString", "4.2"},
                             {"CFBundleVersion", "420"},
                             {"CFBundleName", "Fake"},
                             {"MyBuild", "b-77"},
                             {"MyName", "Renamed"}});
    EXPECT_EQ(bundle.version(), "4.2");
    EXPECT_EQ(bundle.buildNumber(), "420");
    EXPECT_EQ(bundle.bundleName(), "Fake");

    OXBundleInfoPlistKeys::setBuildNumberKey("MyBuild");
    OXBundleInfoPlistKeys::setBundleNameKey("MyName");
    EXPECT_EQ(bundle.buildNumber(), "b-77");
    EXPECT_EQ(bundle.bundleName(), "Renamed");
}

TEST_F(OXBundleTest, MissingOrNonTextValueIsAConfigurationError) {
    // The version and name are missing, and the build number is an integer, so all three reads
    // must raise.
    DictionaryBundle bundle({{"CFBundleVersion", 420}});
    for (auto read : {&OXBundle::version, &OXBundle::buildNumber, &OXBundle::bundleName}) {
        try {
            (bundle.*read)();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException);
            EXPECT_THAT(e.reason(), HasSubstr("Assertion failure: "));
            // Each key begins with "CF", so one substring check covers all three messages.
            EXPECT_THAT(e.reason(), HasSubstr("has no text under CF"));
        }
    }
}

// Reads a real Info.plist through OXBundle::of and checks the forwarded identifier and the three
// typed values.
TEST_F(OXBundleTest, PlatformBundleOffersTheTypedView) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "Info.plist")
        << "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><string>com.example.app</string>"
           "<key>CFBundleShortVersionString</key><string>1.2.3</string><key>CFBundleVersion</key><string>9</string>"
           "<key>CFBundleName</key><string>App</string></dict></plist>";
    auto bundle = OXBundle::of(Bundle::make(dir.path()));
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.app");
    EXPECT_EQ(bundle->version(), "1.2.3");
    EXPECT_EQ(bundle->buildNumber(), "9");
    EXPECT_EQ(bundle->bundleName(), "App");
}

}  // namespace
}  // namespace ox
