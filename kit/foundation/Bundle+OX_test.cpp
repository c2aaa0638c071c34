/*
 * Tests the bundle and locale helpers against two bundles written to a temporary directory. The
 * full bundle has every value. In the sparse bundle the build number is an integer and the version
 * and name are missing. A capturing log target registered at Debug records every line, and
 * nullabilityLines checks that each captured line is the nullability line. TearDown unregisters
 * the target and resets the preferred languages and the main bundle path, so no test affects
 * another.
 */
#include "kit/foundation/Bundle+OX.h"
#include "kit/foundation/Locale+OX.h"

#include <fstream>

#include <gtest/gtest.h>

#include "kit/logging/OXLogger.h"
#include "kit/logging/OXNullability.h"
#include "platform/core/Object.h"
#include "platform/locale/Locale.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

struct LoggedLine {
    std::string message, file;
    std::int32_t line;
    OXLogLevel level;
    std::string category;
};

// Stores each logged line as a copy, because the string views it receives do not outlive the call.
class CapturingTarget : public OXLoggerTarget {
public:
    void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel level,
                      std::string_view category) override {
        lines.push_back({std::string(message), file, line, level, std::string(category)});
    }
    std::vector<LoggedLine> lines;
};

// Creates the missing parent directories first, so paths inside an .lproj folder can be written
// directly.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string plist(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + std::string(body) +
           "</dict></plist>";
}

// Two bundles: a complete one and one whose values are missing or of the wrong kind.
class BundleHelpersTest : public ::testing::Test {
protected:
    // The full bundle has the development region "en", localizations "en" and "de-AT", and
    // resources with a single extension, two extensions, none, a leading dot, and one that exists
    // only in en.lproj. The sparse bundle has only an integer build number and an "fr"
    // localization.
    void SetUp() override {
        write(full() / "Info.plist",
              plist("<key>CFBundleShortVersionString</key><string>3.1</string>"
                    "<key>CFBundleVersion</key><string>310</string>"
                    "<key>CFBundleName</key><string>Sample</string>"
                    "<key>CFBundleDevelopmentRegion</key><string>en</string>"));
        write(full() / "en.lproj/Localizable.strings", "");
        write(full() / "de-AT.lproj/Localizable.strings", "");
        write(full() / "payload.json", "{}");
        write(full() / "archive.tar.gz", "");
        write(full() / "LICENSE", "");
        write(full() / ".env", "");
        write(full() / "en.lproj/intro.html", "");
        write(sparse() / "Info.plist", plist("<key>CFBundleVersion</key><integer>310</integer>"));
        write(sparse() / "fr.lproj/Localizable.strings", "");
        logger().registerTarget(target_, OXLogLevel::Debug);
    }
    void TearDown() override {
        logger().unregisterTarget(target_);
        Locale::setPreferredLanguages(std::nullopt);
        Bundle::setMainBundlePath(std::nullopt);
    }

    static OXLogger& logger() { return OXLogger::sharedLogger(); }
    fs::path full() const { return dir_.path() / "Full.bundle"; }
    fs::path sparse() const { return dir_.path() / "Sparse.bundle"; }
    std::shared_ptr<Bundle> open(const fs::path& p) { return Bundle::make(p); }

    std::size_t nullabilityLines() const {
        std::size_t n = 0;
        for (const LoggedLine& l : target_->lines) {
            EXPECT_EQ(l.message, OXNullabilityMessage);
            EXPECT_EQ(l.file, "OXNullability");
            EXPECT_EQ(l.line, 17);
            EXPECT_EQ(l.level, OXLogLevel::Error);
            EXPECT_EQ(l.category, "DEDiv");
            ++n;
        }
        return n;
    }

    testing::TempDir dir_;
    std::shared_ptr<CapturingTarget> target_ = std::make_shared<CapturingTarget>();
};

TEST_F(BundleHelpersTest, ReadsVersionBuildAndName) {
    auto bundle = open(full());
    EXPECT_EQ(ox_shortVersionString(*bundle), "3.1");
    EXPECT_EQ(ox_buildNumberString(*bundle), "310");
    EXPECT_EQ(ox_bundleName(*bundle), "Sample");
    EXPECT_EQ(nullabilityLines(), 0u);
}

// The lines are cleared before each read, so each read must log exactly one line of its own.
TEST_F(BundleHelpersTest, MissingOrNonTextValueLogsTheNullabilityLineOnce) {
    auto bundle = open(sparse());
    using Read = std::optional<std::string> (*)(const Bundle&);
    for (Read read : {Read(ox_shortVersionString), Read(ox_buildNumberString), Read(ox_bundleName)}) {
        target_->lines.clear();
        EXPECT_EQ(read(*bundle), std::nullopt);
        EXPECT_EQ(nullabilityLines(), 1u);
    }
}

// ".env" and "LICENSE" are found because they are passed whole with an empty type. "intro.html"
// resolves into en.lproj under the preferred language "en". A name that climbs out of the bundle
// is expected to find nothing.
TEST_F(BundleHelpersTest, PathForResourceSplitsTheFileName) {
    auto bundle = open(full());
    Locale::setPreferredLanguages(std::vector<std::string>{"en"});
    struct Case {
        const char* fileName;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"payload.json", full() / "payload.json"},
        {"archive.tar.gz", full() / "archive.tar.gz"},
        {"LICENSE", full() / "LICENSE"},
        {".env", full() / ".env"},
        {"intro.html", full() / "en.lproj/intro.html"},
        {"payload.xml", std::nullopt},
        {"payload", std::nullopt},
        {"../Sparse.bundle/Info.plist", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ox_pathForResource(*bundle, c.fileName), c.expected) << c.fileName;

    // With the main bundle path set to the full bundle, the lookup near Object's class is expected
    // to find the resource there.
    Bundle::setMainBundlePath(full());
    EXPECT_EQ(ox_pathForResource("payload.json", Object::staticClass()), full() / "payload.json");
    EXPECT_EQ(nullabilityLines(), 0u);
}

TEST_F(BundleHelpersTest, PreferredLanguageIsTheUsersFirst) {
    Locale::setPreferredLanguages(std::vector<std::string>{"de-DE", "en"});
    EXPECT_EQ(ox_preferredLanguage(), "de-DE");
    EXPECT_EQ(nullabilityLines(), 0u);

    // An empty language list gives nullopt and logs one nullability line.
    Locale::setPreferredLanguages(std::vector<std::string>{});
    EXPECT_EQ(ox_preferredLanguage(), std::nullopt);
    EXPECT_EQ(nullabilityLines(), 1u);
}

TEST_F(BundleHelpersTest, CurrentAppLanguageIsTheMainBundlesBestLocalization) {
    Bundle::setMainBundlePath(full());
    struct Case {
        std::vector<std::string> languages;
        const char* expected;
    };
    // "de-DE" matches the "de-AT" localization. "fr" falls back to the development region "en".
    // "en-GB" ahead of "de" gives "en".
    const Case cases[] = {{{"de-DE", "en"}, "de-AT"}, {{"fr"}, "en"}, {{"en-GB", "de"}, "en"}};
    for (const Case& c : cases) {
        Locale::setPreferredLanguages(c.languages);
        EXPECT_EQ(ox_currentAppLanguage(), c.expected);
    }
    EXPECT_EQ(nullabilityLines(), 0u);

    // No development region and nothing the user reads: no language at all.
    Bundle::setMainBundlePath(sparse());
    Locale::setPreferredLanguages(std::vector<std::string>{"de"});
    EXPECT_EQ(ox_currentAppLanguage(), std::nullopt);
    EXPECT_EQ(nullabilityLines(), 1u);
}

}  // namespace
}  // namespace ox
