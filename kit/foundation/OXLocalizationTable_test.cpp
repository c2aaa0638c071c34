/*
 * Builds a throwaway bundle with an English Localizable table before each test and checks the
 * lookup fallbacks and the detection of entries.
 */
#include "kit/foundation/OXLocalizationTable.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/locale/Locale.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

class OXLocalizationTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.path() / "en.lproj");
        std::ofstream(dir.path() / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleDevelopmentRegion</key><string>en</string></dict></plist>)";
        // "Show me" maps to its own text, so only an entry check, not a comparison of the result
        // with the key, can tell it apart from a missing key.
        std::ofstream(dir.path() / "en.lproj" / "Localizable.strings")
            << "\"Show me\" = \"Show me\";\n\"Greeting\" = \"Hello\";\n";
        // Pinning the preferred language makes the en.lproj table the one used; TearDown clears it
        // so that other tests see the default.
        Locale::setPreferredLanguages(std::vector<std::string>{"en"});
        bundle = Bundle::make(dir.path());
        ASSERT_NE(bundle, nullptr);
    }
    void TearDown() override { Locale::setPreferredLanguages(std::nullopt); }
    testing::TempDir dir;
    std::shared_ptr<Bundle> bundle;
};

TEST_F(OXLocalizationTableTest, LooksUpKeysWithTheKeyAsDefault) {
    OXLocalizationTable table(bundle, "Localizable");
    EXPECT_EQ(table["Greeting"], "Hello");
    EXPECT_EQ(table["Missing"], "Missing");
    EXPECT_EQ(table.localizedStringForKey("Missing", "fallback"), "fallback");
    OXLocalizationTable absentTable(bundle, "LocalizableHelp");
    // A table name the bundle lacks answers every key with its default text.
    EXPECT_EQ(absentTable["Greeting"], "Greeting");
}

TEST_F(OXLocalizationTableTest, ContainsTellsAnEntryEqualToItsKeyFromNoEntry) {
    OXLocalizationTable table(bundle, "Localizable");
    EXPECT_TRUE(table.containsLocalizationForKey("Show me"));
    EXPECT_TRUE(table.containsLocalizationForKey("Greeting"));
    EXPECT_FALSE(table.containsLocalizationForKey("Missing"));
}

}  // namespace
}  // namespace ox
