/*
 * Tests Bundle against a sample bundle on disk that the fixture rebuilds in a temporary directory
 * before each test. The tests cover reading Info.plist in XML, binary, UTF-8 with a byte order
 * mark and UTF-16, and the limits on nesting, expansion, file kind and size. They also cover
 * ordering localizations by the user's languages, looking up strings and resources, reporting load
 * errors, concurrent first lookups and choosing the main bundle. Each test sets the preferred
 * languages through Locale, and TearDown clears them again.
 */
#include "platform/bundle/Bundle.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include "platform/locale/Locale.h"
#include "testing/PropertyListBomb.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Strings = std::vector<std::string>;

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>com.example.sample</string>
  <key>CFBundleName</key><string>Sample</string>
  <key>CFBundleDevelopmentRegion</key><string>en</string>
  <key>CFBundleShortVersionString</key><string>2.5</string>
  <key>Retries</key><integer>-3</integer>
  <key>Nested</key><dict><key>On</key><true/><key>List</key><array><real>1.5</real><string>x</string></array></dict>
</dict>
</plist>)";

// A bundle with English (development), German, Brazilian Portuguese and Base
// folders; every test states the user's languages itself.
class BundleTest : public ::testing::Test {
protected:
    // Runs again inside FilesThatAreNotRegularOrTooLargeAreReportedNotRead to restore the files
    // that test replaced, so every write here must overwrite whatever is already at its path.
    void SetUp() override {
        write(root() / "Info.plist", kInfoPlist);
        write(root() / "en.lproj/Localizable.strings", "\"Show me\" = \"Show me\";\n\"Only English\" = \"English only\";\n");
        // The German table uses a byte order mark and UTF-16 to show that strings tables in that
        // encoding are decoded. The English table stays in UTF-8.
        std::string german = "\xFF\xFE";  // UTF-16LE
        // Turns each ASCII byte into a little-endian UTF-16 code unit by appending a zero byte
        // after it, so '"' becomes the two bytes '"', '\0'.
        for (char c : std::string_view("\"Show me\" = \"Zeig mir\";\n")) german += {c, '\0'};
        write(root() / "de.lproj/Localizable.strings", german);
        write(root() / "de.lproj/InfoPlist.strings", "CFBundleName = \"Beispiel\";");
        write(root() / "pt-BR.lproj/Localizable.strings", "\"Show me\" = \"Mostre-me\";");
        // An empty file is enough to make Base.lproj exist as a localization folder.
        write(root() / "Base.lproj/Main.storyboard", "");
        // A table outside every .lproj folder, used when the chosen localization lacks a key.
        write(root() / "Localizable.strings", "\"Top only\" = \"from the top level\";");
        write(root() / "config.json", "{}");
        write(root() / "en.lproj/banner.png", "en");
        write(root() / "de.lproj/banner.png", "de");
        // A directory whose name contains .lproj but does not end in it, so localizations() must
        // not count it; only Base, de, en and pt-BR are expected.
        fs::create_directories(root() / "notes.lproj.txt");
    }
    // Clears the override so one test's languages cannot leak into the next.
    void TearDown() override { Locale::setPreferredLanguages(std::nullopt); }

    fs::path root() const { return dir_.path() / "Sample.bundle"; }
    std::shared_ptr<Bundle> open() {
        ErrorRef error;
        auto bundle = Bundle::make(root(), &error);
        // Uses EXPECT rather than ASSERT so the helper can return the null pointer. The error's
        // description is streamed to explain the failure.
        EXPECT_TRUE(bundle) << (error ? error->description() : "");
        return bundle;
    }
    static void prefer(Strings languages) { Locale::setPreferredLanguages(std::move(languages)); }

    testing::TempDir dir_;
};

TEST_F(BundleTest, ReadsTheInformationDictionary) {
    auto bundle = open();
    EXPECT_EQ(bundle->bundlePath(), root());
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.sample");
    EXPECT_EQ(bundle->developmentLocalization(), "en");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.5"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Retries"), Value(-3));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Nested"),
              Value(Dictionary{{"On", true}, {"List", Array{1.5, "x"}}}));
    // A key absent from the dictionary gives nullopt rather than a null Value.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), std::nullopt);
    EXPECT_TRUE(bundle->loadErrors().empty());
}

// Builds a binary plist with libplist to cover types that the XML sample lacks: a date, raw data
// and an unsigned integer beyond 32 bits.
TEST_F(BundleTest, ReadsABinaryInformationDictionary) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("42"));
    plist_dict_set_item(dict, "Built", plist_new_date(0, 500000));  // 2001-01-01T00:00:00.5Z
    plist_dict_set_item(dict, "Key", plist_new_data("\x00\xFF", 2));
    plist_dict_set_item(dict, "Big", plist_new_uint(4000000000ULL));
    char* data = nullptr;
    std::uint32_t length = 0;
    // plist_to_bin allocates the buffer with malloc, which is why std::free releases it after the
    // write.
    plist_to_bin(dict, &data, &length);
    write(root() / "Info.plist", std::string_view(data, length));
    std::free(data);
    plist_free(dict);

    auto bundle = open();
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), Value("42"));
    // Half a second after 2001-01-01 is 978307200.5 seconds after the Unix epoch, because
    // 978307200 is 2001-01-01 in Unix time.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Built"), Value(Date{978307200.5}));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Key"), Value(Bytes{0x00, 0xFF}));
    // 4000000000 does not fit in a signed 32-bit integer, so this checks that it comes back whole
    // as a 64-bit value.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Big"), Value(4000000000LL));
    EXPECT_TRUE(bundle->loadErrors().empty());
}

// In every case the strings tables must still work and the information dictionary must be empty.
// Only a file that is present but unreadable as a dictionary adds exactly one error.
TEST_F(BundleTest, BrokenOrMissingInfoPlistLeavesTheRestUsable) {
    struct Case {
        const char* name;
        std::optional<std::string> contents;
        const char* reason;  // null: no error expected
    };
    const Case cases[] = {
        {"malformed", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "not a valid property list"},
        {"not a property list", "CFBundleName = Sample", "not a valid property list"},
        {"root is an array", "<?xml version=\"1.0\"?><plist><array/></plist>", "root is not a dictionary"},
        {"empty file", "", "not a valid property list"},
        {"missing", std::nullopt, nullptr},
    };
    prefer({"de"});
    for (const Case& c : cases) {
        // Removes the file left by the previous case; the missing case then simply writes nothing.
        fs::remove(root() / "Info.plist");
        if (c.contents) write(root() / "Info.plist", *c.contents);
        auto bundle = open();
        EXPECT_TRUE(bundle->infoDictionary().empty()) << c.name;
        // German comes from de.lproj, so it needs no development region from Info.plist.
        EXPECT_EQ(bundle->localizedString("Show me", std::nullopt, std::nullopt), "Zeig mir") << c.name;
        std::vector<ErrorRef> errors = bundle->loadErrors();
        if (!c.reason) {
            EXPECT_TRUE(errors.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0]->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(errors[0]->code(), NSPropertyListReadCorruptError);
        EXPECT_EQ(*errors[0]->infoValue(NSFilePathErrorKey), Value((root() / "Info.plist").string()));
        EXPECT_THAT(errors[0]->infoValue(NSLocalizedFailureReasonErrorKey)->description(), HasSubstr(c.reason))
            << c.name;
    }
}

// Encodes each ASCII character as one UTF-16 code unit after the matching byte order mark. For
// example, "a" becomes FF FE 61 00 in little-endian and FE FF 00 61 in big-endian.
std::string utf16(std::string_view ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

TEST_F(BundleTest, ReadsInfoPlistWithAByteOrderMarkOrInUTF16) {
    const std::pair<const char*, std::string> cases[] = {
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + std::string(kInfoPlist)},
        {"UTF-16LE", utf16(kInfoPlist, false)},
        {"UTF-16BE", utf16(kInfoPlist, true)},
    };
    for (const auto& [name, bytes] : cases) {
        write(root() / "Info.plist", bytes);
        auto bundle = open();
        EXPECT_EQ(bundle->bundleIdentifier(), "com.example.sample") << name;
        EXPECT_EQ(bundle->objectForInfoDictionaryKey("Nested"), Value(Dictionary{{"On", true}, {"List", Array{1.5, "x"}}}))
            << name;
        EXPECT_TRUE(bundle->loadErrors().empty()) << name;
    }
}

// Wraps one string in `depth` arrays inside the root dictionary, then adds a CFBundleName after
// it. That shows whether the entries after the deep value were read.
std::string nestedInfoPlist(std::size_t depth) {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Deep</key>";
    for (std::size_t i = 0; i < depth; ++i) s += "<array>";
    s += "<string>bottom</string>";
    for (std::size_t i = 0; i < depth; ++i) s += "</array>";
    return s + "<key>CFBundleName</key><string>Deep</string></dict></plist>";
}

TEST_F(BundleTest, InfoPlistNestsNoDeeperThanTheLimit) {
    // 511 arrays plus the root dictionary make exactly 512 levels, which must still be accepted
    // whole.
    write(root() / "Info.plist", nestedInfoPlist(511));  // with the root dictionary, 512 levels
    auto bundle = open();
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), Value("Deep"));
    const Value* deep = &bundle->infoDictionary().at("Deep");
    // Walks down through the first element of each of the 511 arrays to reach the innermost
    // string.
    for (int level = 0; level < 511; ++level) {
        ASSERT_TRUE(deep->array()) << level;
        deep = &deep->array()->at(0);
    }
    EXPECT_EQ(*deep, Value("bottom"));

    // 40000 levels is far beyond 512. The whole dictionary is rejected, CFBundleName included, and
    // one error names the limit.
    write(root() / "Info.plist", nestedInfoPlist(40000));
    bundle = open();
    EXPECT_TRUE(bundle->infoDictionary().empty());
    ASSERT_EQ(bundle->loadErrors().size(), 1u);
    EXPECT_THAT(bundle->loadErrors()[0]->infoValue(NSLocalizedFailureReasonErrorKey)->description(),
                HasSubstr("nests deeper than 512 levels"));
}

// A few hundred bytes as Info.plist or a strings table once took gigabytes.
TEST_F(BundleTest, PropertyListsExpandingBeyondTheLimitAreReportedNotRead) {
    // Builds a small property list whose contents would expand past the reader's limit.
    const auto bomb = testing::propertyListBomb();
    const std::string bytes(bomb.begin(), bomb.end());
    write(root() / "de.lproj/Localizable.strings", bytes);
    prefer({"de"});
    auto bundle = open();
    // Because the German table is rejected, the lookup returns the caller's default value rather
    // than falling back to another table.
    EXPECT_EQ(bundle->localizedString("Show me", "Default", std::nullopt), "Default");
    write(root() / "Info.plist", bytes);
    bundle = open();
    EXPECT_TRUE(bundle->infoDictionary().empty());
    ASSERT_EQ(bundle->loadErrors().size(), 1u);
    EXPECT_THAT(bundle->loadErrors()[0]->infoValue(NSLocalizedFailureReasonErrorKey)->description(),
                HasSubstr("would expand to more than"));
}

// Each of these once blocked in open() for ever or read until memory ran out.
TEST_F(BundleTest, FilesThatAreNotRegularOrTooLargeAreReportedNotRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
        int code;
    };
    // Each case makes one kind of file at the given path, and gives the expected failure reason
    // and the errno of the underlying error.
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO, not a regular file",
         EINVAL},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is a character device, not a regular file", EINVAL},
        {"larger than 8 MiB", [](const fs::path& p) {
             write(p, "x");
             // (8 << 20) + 1 is 8388609 bytes, one byte over the 8388608-byte limit named in the
             // reason.
             fs::resize_file(p, (8 << 20) + 1);
         },
         "is larger than the limit of 8388608 bytes", EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* file : {"Info.plist", "de.lproj/Localizable.strings"}) {
            // mkfifo and create_symlink fail when the path already exists, so the file written by
            // SetUp is removed first.
            fs::remove(root() / file);
            c.make(root() / file);
            auto bundle = open();
            // The languages are set after open(), so the lookup must read them at call time. A bad
            // Info.plist still leaves "Zeig mir", while a bad German table leaves the default.
            prefer({"de"});
            EXPECT_EQ(bundle->localizedString("Show me", "Default", std::nullopt),
                      std::string_view(file) == "Info.plist" ? "Zeig mir" : "Default");
            std::vector<ErrorRef> errors = bundle->loadErrors();
            ASSERT_EQ(errors.size(), 1u) << file;
            // Whichever file is bad, the error is the generic read error; the reason text and the
            // POSIX code sit in the failure reason and the underlying error.
            EXPECT_EQ(errors[0]->code(), NSFileReadUnknownError);
            EXPECT_THAT(errors[0]->infoValue(NSLocalizedFailureReasonErrorKey)->description(), HasSubstr(c.reason));
            ASSERT_TRUE(errors[0]->infoValue(NSUnderlyingErrorKey));
            EXPECT_EQ(errors[0]->infoValue(NSUnderlyingErrorKey)->error()->code(), c.code);
            // Removes the FIFO, link or oversized file, then runs SetUp again to restore the
            // sample before the next file or case.
            fs::remove(root() / file);
            SetUp();
        }
    }
}

// A missing path and a regular file both fail with the no-such-file code. Calling make without an
// error pointer must also just return null.
TEST_F(BundleTest, OnlyDirectoriesAreBundles) {
    write(dir_.path() / "file", "x");
    for (const fs::path& p : {dir_.path() / "missing", dir_.path() / "file"}) {
        ErrorRef error;
        EXPECT_EQ(Bundle::make(p, &error), nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSFileReadNoSuchFileError);
        EXPECT_EQ(Bundle::make(p), nullptr);
    }
}

TEST_F(BundleTest, LocalizationsOrderedByTheUsersLanguages) {
    auto bundle = open();
    // Lists every .lproj folder by name in sorted order, including Base.
    EXPECT_THAT(bundle->localizations(), ElementsAre("Base", "de", "en", "pt-BR"));
    struct Case {
        Strings languages;
        Strings expected;
    };
    // Each language is matched to its closest localization regardless of case and separator. For
    // example, "de_AT" picks "de" and "PT_br" picks "pt-BR". English is appended as the
    // development region when the user did not list it, and Base is never offered.
    const Case cases[] = {
        {{"de-DE"}, {"de", "en"}},
        {{"de_AT", "pt-PT"}, {"de", "pt-BR", "en"}},
        {{"PT_br", "en-GB", "de"}, {"pt-BR", "en", "de"}},
        {{"fr", "Base"}, {"en"}},
        {{}, {"en"}},
    };
    for (const Case& c : cases) {
        prefer(c.languages);
        EXPECT_EQ(bundle->preferredLocalizations(), c.expected) << ::testing::PrintToString(c.languages);
    }
}

TEST(BundleMatchingTest, PrefersTheClosestLocalization) {
    struct Case {
        Strings localizations, preferences, expected;
    };
    // Worked cases: "de-AT" falls back to "de" and "de" reaches up to "de-AT". "zh-Hant-TW" picks
    // "zh-Hant", not "zh-Hans". Repeated preferences ("es", "es-MX", "es") give "es" once. Base is
    // skipped, and no localizations give an empty result.
    const Case cases[] = {
        {{"de", "de-DE", "en"}, {"de-DE"}, {"de-DE"}},
        {{"de", "de-DE", "en"}, {"de-AT"}, {"de"}},
        {{"zh-Hans", "zh-Hant", "en"}, {"zh-Hant-TW", "en-US"}, {"zh-Hant", "en"}},
        {{"de-AT", "en"}, {"de"}, {"de-AT"}},
        {{"Base", "en"}, {"fr", "en"}, {"en"}},
        {{"en", "es"}, {"es", "es-MX", "en", "es"}, {"es", "en"}},
        {{}, {"en"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bundle::preferredLocalizationsFromArray(c.localizations, c.preferences), c.expected)
            << ::testing::PrintToString(c.preferences);
    }
}

// This Info.plist has no CFBundleDevelopmentRegion, so an unmatched language leaves no
// localization to fall back to.
TEST_F(BundleTest, WithoutDevelopmentRegionNoMatchMeansNoLocalization) {
    write(root() / "Info.plist", "<?xml version=\"1.0\"?><plist><dict/></plist>");
    prefer({"fr"});
    EXPECT_TRUE(open()->preferredLocalizations().empty());
}

TEST_F(BundleTest, LocalizedStringsComeFromTheBestLocalizationOnly) {
    auto bundle = open();
    struct Case {
        Strings languages;
        std::string key;
        std::optional<std::string> value, table;
        std::string expected;
    };
    // Fields are the languages, key, default value, table name and expected result. An empty or
    // omitted table name means Localizable, and a missing key returns the default value if it is
    // non-empty, otherwise the key. Lookup uses the best localization, then the development region
    // only when nothing matched, then the top-level table.
    const Case cases[] = {
        {{"de"}, "Show me", std::nullopt, std::nullopt, "Zeig mir"},
        {{"de"}, "Show me", "Default", "", "Zeig mir"},
        {{"de"}, "Show me", std::nullopt, "Localizable", "Zeig mir"},
        {{"pt-BR", "de"}, "Show me", std::nullopt, std::nullopt, "Mostre-me"},
        {{"fr"}, "Show me", std::nullopt, std::nullopt, "Show me"},
        // German lacks the key: English, a language the user did not ask for, is not used.
        {{"de"}, "Only English", std::nullopt, std::nullopt, "Only English"},
        {{"pt-BR", "de", "en"}, "Only English", "Default", std::nullopt, "Default"},
        // No localization for French: the development region stands in.
        {{"fr"}, "Only English", std::nullopt, std::nullopt, "English only"},
        {{"fr"}, "Top only", std::nullopt, std::nullopt, "from the top level"},
        {{"de"}, "Top only", std::nullopt, std::nullopt, "from the top level"},
        {{"de"}, "Missing", "Fallback", std::nullopt, "Fallback"},
        {{"de"}, "Missing", "", std::nullopt, "Missing"},
        {{"de"}, "Missing", std::nullopt, std::nullopt, "Missing"},
        {{"de"}, "Show me", std::nullopt, "LocalizableHelp", "Show me"},
        {{"de"}, "Show me", std::nullopt, "../de.lproj/Localizable", "Show me"},
    };
    for (const Case& c : cases) {
        prefer(c.languages);
        EXPECT_EQ(bundle->localizedString(c.key, c.value, c.table), c.expected) << c.key << " " << c.languages[0];
    }
    // Lookups in tables that do not exist, such as LocalizableHelp, add no load error.
    EXPECT_TRUE(bundle->loadErrors().empty());
}

TEST_F(BundleTest, InfoPlistStringsLocalizeInformationValues) {
    auto bundle = open();
    prefer({"de"});
    // The value comes from de.lproj/InfoPlist.strings, while infoDictionary() keeps the
    // unlocalized value from Info.plist.
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), Value("Beispiel"));
    EXPECT_EQ(bundle->infoDictionary().at("CFBundleName"), Value("Sample"));
    prefer({"en"});
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), Value("Sample"));
}

TEST_F(BundleTest, BrokenTableKeepsItsFirstEntriesAndReportsOnce) {
    // The second entry lacks its terminating semicolon. Parsing keeps the first entry, stops there
    // and drops both "Later" and "Never".
    write(root() / "de.lproj/Localizable.strings", "\"Show me\" = \"Zeig mir\";\n\"Later\" = \"Sp\xC3\xA4ter\"\n\"Never\" = \"x\";");
    auto bundle = open();
    prefer({"de"});
    EXPECT_EQ(bundle->localizedString("Show me", std::nullopt, std::nullopt), "Zeig mir");
    EXPECT_EQ(bundle->localizedString("Never", std::nullopt, std::nullopt), "Never");
    // Three lookups in the broken table add only one error, as the size check below shows.
    EXPECT_EQ(bundle->localizedString("Later", std::nullopt, std::nullopt), "Later");

    std::vector<ErrorRef> errors = bundle->loadErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->code(), NSFileReadCorruptFileError);
    EXPECT_EQ(*errors[0]->infoValue(NSFilePathErrorKey), Value((root() / "de.lproj/Localizable.strings").string()));
    EXPECT_THAT(errors[0]->infoValue(NSLocalizedFailureReasonErrorKey)->description(), HasSubstr("line 2"));
    // The user-facing description names the file by its path inside the bundle.
    EXPECT_THAT(errors[0]->localizedDescription(), HasSubstr("de.lproj/Localizable.strings"));
}

TEST_F(BundleTest, UnreadableTableIsReported) {
    // A directory named like a table makes reading fail with EISDIR rather than a missing file, so
    // an error is recorded.
    fs::create_directories(root() / "de.lproj/Broken.strings");  // a directory where a file belongs
    auto bundle = open();
    prefer({"de"});
    EXPECT_EQ(bundle->localizedString("Show me", "Default", "Broken"), "Default");
    std::vector<ErrorRef> errors = bundle->loadErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->code(), NSFileReadUnknownError);
    ASSERT_TRUE(errors[0]->infoValue(NSUnderlyingErrorKey));
    EXPECT_EQ(errors[0]->infoValue(NSUnderlyingErrorKey)->error()->code(), EISDIR);
}

TEST_F(BundleTest, FindsResourcesAtTheTopThenInTheLocalization) {
    auto bundle = open();
    prefer({"de"});
    // A name with its extension and an empty type finds the same top-level file. A localization
    // argument does not hide a top-level file either.
    EXPECT_EQ(bundle->pathForResource("config", "json"), root() / "config.json");
    EXPECT_EQ(bundle->pathForResource("config.json", ""), root() / "config.json");
    // The top level has no banner.png, so the file comes from the best localization for German.
    EXPECT_EQ(bundle->pathForResource("banner", "png"), root() / "de.lproj/banner.png");
    EXPECT_EQ(bundle->pathForResource("banner", "png", "en"), root() / "en.lproj/banner.png");
    EXPECT_EQ(bundle->pathForResource("config", "json", "en"), root() / "config.json");
    EXPECT_EQ(bundle->pathForResource("Main", "storyboard", "Base"), root() / "Base.lproj/Main.storyboard");
    prefer({"fr"});
    // French has no localization, so the search falls back to the development region, en.
    EXPECT_EQ(bundle->pathForResource("banner", "png"), root() / "en.lproj/banner.png");

    write(dir_.path() / "secret.txt", "outside");
    // Each pair is a name and a type that must find nothing. The first does not exist, the next
    // three try to leave the bundle through "..", and the last is empty.
    for (auto [name, type] : {std::pair{"config", "xml"}, {"../secret", "txt"}, {"en.lproj/../../secret", "txt"},
                              {"banner", "png/../../../secret.txt"}, {"", ""}}) {
        EXPECT_EQ(bundle->pathForResource(name, type), std::nullopt) << name << "." << type;
    }
    EXPECT_EQ(bundle->pathForResource("/etc/hostname", ""), std::nullopt);
    // The localization argument is checked too: ".." must not reach the temporary directory above
    // the bundle.
    EXPECT_EQ(bundle->pathForResource("secret", "txt", ".."), std::nullopt);
}

// Eight threads make the first lookups at once. Odd indexes hit the German table, and even ones
// miss it and go on to the top-level table, so both tables load while other threads read them.
TEST_F(BundleTest, ConcurrentFirstLookupsAgree) {
    auto bundle = open();
    prefer({"de"});
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] = bundle->localizedString(i % 2 ? "Show me" : "Top only", std::nullopt, std::nullopt);
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], i % 2 ? "Zeig mir" : "from the top level");
}

class MainBundleTest : public BundleTest {
protected:
    // Saves and unsets OX_MAIN_BUNDLE so the tests see only what they set themselves.
    void SetUp() override {
        BundleTest::SetUp();
        if (const char* env = std::getenv("OX_MAIN_BUNDLE")) saved_ = env;
        ::unsetenv("OX_MAIN_BUNDLE");
    }
    void TearDown() override {
        if (saved_) ::setenv("OX_MAIN_BUNDLE", saved_->c_str(), 1);
        // Clears the main-bundle setting so later tests start from the default again.
        Bundle::setMainBundlePath(std::nullopt);
        BundleTest::TearDown();
    }
    std::optional<std::string> saved_;
};

TEST_F(MainBundleTest, SampleBundleIsTheDefault) {
    Bundle::setMainBundlePath(std::nullopt);
    auto main = Bundle::main();
    // With no setting and no environment variable, the main bundle is the sample bundle provided
    // by default, and it must load without errors.
    EXPECT_EQ(main->bundlePath().filename(), "WrenfallNotify.bundle");
    EXPECT_TRUE(main->loadErrors().empty());
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("1.0"));
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleVersion"), Value("1"));
    EXPECT_EQ(main->developmentLocalization(), "en");
    // at() requires NSAppTransportSecurity to be present, while find() returns null for a missing
    // inner key, which is what the ASSERT checks.
    const Value* ats = main->infoDictionary().at("NSAppTransportSecurity").find("NSAllowsLocalNetworking");
    ASSERT_TRUE(ats);
    EXPECT_EQ(*ats, Value(true));
    prefer({"de-DE"});
    EXPECT_EQ(main->localizedString("Show me", std::nullopt, "Localizable"), "Zeig mir");
    prefer({"en-US"});
    EXPECT_EQ(main->localizedString("Show me", std::nullopt, "Localizable"), "Show me");
}

TEST_F(MainBundleTest, ChosenBySettingThenEnvironment) {
    ::setenv("OX_MAIN_BUNDLE", root().c_str(), 1);
    // The environment variable is used when no path has been set.
    EXPECT_EQ(Bundle::mainBundlePath(), root());
    EXPECT_EQ(Bundle::main()->bundleIdentifier(), "com.example.sample");

    // An explicit setting wins over the environment, even for a path that does not exist.
    Bundle::setMainBundlePath(dir_.path() / "missing.bundle");
    auto missing = Bundle::main();
    // Unlike make(), main() returns a bundle for a missing path, with an empty dictionary and one
    // no-such-file error.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->bundlePath(), dir_.path() / "missing.bundle");
    EXPECT_TRUE(missing->infoDictionary().empty());
    ASSERT_EQ(missing->loadErrors().size(), 1u);
    EXPECT_EQ(missing->loadErrors()[0]->code(), NSFileReadNoSuchFileError);
    EXPECT_EQ(Bundle::main(), missing);  // kept until the setting changes

    // Clearing the setting falls back to the environment variable again.
    Bundle::setMainBundlePath(std::nullopt);
    EXPECT_EQ(Bundle::main()->bundlePath(), root());
}

}  // namespace
}  // namespace ox
