/*
 * Tests OXPath against a test container from storage_test::container(), whose layout holds tmp,
 * Documents, Library, Library/Caches and Library/Application Support. The tests cover
 * normalisation and equality, resolution for each table entry, behaviour in a child process where
 * no container can be made, relative-URL round trips and refusals, numbers outside the table,
 * temporary paths, appending and secure archiving. Checks on logging register a capturing target
 * with the shared logger around just the call under test.
 */
#include "kit/storage/OXPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "kit/logging/OXLogger.h"
#include "kit/logging/OXLoggerTarget.h"
#include "kit/storage/OXFileManager.h"
#include "kit/storage/internal/BaseDirectories.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "testing/TempDir.h"
#include "kit/storage/internal/TestContainer.h"

namespace ox {
namespace {

TEST(OXPathTest, NormalisesRelativePathsAndComparesByBaseAndPath) {
    auto a = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryDocuments, "a/b.txt");
    auto b = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryDocuments, "/a/b.txt");
    auto other = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryCaches, "/a/b.txt");
    // "a/b.txt" gains its leading slash at construction.
    EXPECT_EQ(a->relativePath(), "/a/b.txt");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*other));  // same text, different base
    // Equality of Value wrappers follows isEqual.
    EXPECT_EQ(Value(std::const_pointer_cast<OXPath>(a)), Value(std::const_pointer_cast<OXPath>(b)));
    // Pins the hash to the base number XOR the hash of the relative path.
    EXPECT_EQ(a->hash(), OXPathBaseDirectoryDocuments ^ std::hash<std::string>()("/a/b.txt"));

    EXPECT_EQ(OXPath::absolutePathWithPath("x"), "/x");
    EXPECT_EQ(OXPath::absolutePathWithPath("/x"), "/x");
    EXPECT_EQ(OXPath::absolutePathWithPath(""), "/");
}

TEST(OXPathTest, ResolvesAgainstTheBaseDirectoryTable) {
    const auto& container = storage_test::container();
    struct Case {
        OXPathBaseDirectory base;
        const char* name;
        std::string directory;
    };
    // For none the expected directory is "", so path() is the relative path alone. The main
    // bundle's location comes from storage_detail instead of the container.
    const Case cases[] = {
        {OXPathBaseDirectoryNone, "none", ""},
        {OXPathBaseDirectoryTemp, "temp", (container / "tmp").string()},
        {OXPathBaseDirectoryDocuments, "documents", (container / "Documents").string()},
        {OXPathBaseDirectoryMainBundle, "mainbundle",
         storage_detail::baseDirectory(storage_detail::BaseDirectory::MainBundle).value_or("")},
        {OXPathBaseDirectoryCaches, "caches", (container / "Library" / "Caches").string()},
        {OXPathBaseDirectoryApplicationSupport, "applicationsupport", (container / "Library" / "Application Support").string()},
        {OXPathBaseDirectoryLibrary, "library", (container / "Library").string()},
    };
    for (const Case& c : cases) {
        auto p = OXPath::pathWithBaseDirectory(c.base, "sub/f.json");
        EXPECT_EQ(p->baseDirectoryPath(), c.directory) << c.name;
        // The same rule holds for every entry, including none, where it gives "/sub/f.json".
        EXPECT_EQ(p->path(), c.directory + "/sub/f.json") << c.name;
        EXPECT_EQ(p->url(), URL::fileURL(c.directory + "/sub/f.json"));
        EXPECT_EQ(OXPath::baseDirectoryToName().objectForKeyedSubscript(c.base), c.name);
        EXPECT_EQ(p->relativeURL()->absoluteString(), std::string("com.orrimax.path://") + c.name + "/sub/f.json");
    }
    // Keeps the main bundle case from passing with an empty directory on both sides.
    EXPECT_FALSE(storage_detail::baseDirectory(storage_detail::BaseDirectory::MainBundle).value_or("").empty());
}

// Run in a fresh process of this binary, where no directory has been looked up yet.
TEST(OXPathDeathTest, WithoutAUsableContainerPathsAreAbsentNeverUnderTheRoot) {
    // The threadsafe style runs the child as a fresh process of this binary, so no directory has
    // been looked up before it starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ox::testing::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // The child's exit code reports which checks failed: 1 plus 1 for absent, 2 for pathAbsent and
    // 4 for found, so a failure of found alone exits with 5. Pointing the container at a path
    // below a regular file makes every directory absent. The path must then be empty, not the
    // relative path under the root. Once the container path is valid, the same OXPath object
    // resolves.
    EXPECT_EXIT(
        {
            // A file stands where the container's folders would go.
            ApplicationContainer::setContainerPath(dir.path() / "file" / "container");
            bool absent = !ox_documentsDirectory() && !ox_libraryDirectory() &&
                          !storage_detail::baseDirectory(storage_detail::BaseDirectory::Temporary);
            auto p = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryDocuments, "/etc/passwd");
            bool pathAbsent = !p->baseDirectoryPath() && p->path().empty() && p->url().absoluteString().empty();
            // Once the container can be made, the directories are found.
            ApplicationContainer::setContainerPath(dir.path() / "container");
            bool found = ox_documentsDirectory() == (dir.path() / "container" / "Documents").string() &&
                         p->path() == (dir.path() / "container" / "Documents" / "etc" / "passwd").string();
            std::exit(absent && pathAbsent && found ? 0 : 1 + !absent + 2 * !pathAbsent + 4 * !found);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OXPathTest, RelativeURLRoundTripsAndRefusesForeignURLs) {
    // A space, "%" and non-ASCII text all need encoding; "%" itself becomes "%25".
    auto p = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryDocuments, "/My Files/100%/ü.txt");
    std::optional<URL> url = p->relativeURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "com.orrimax.path://documents/My%20Files/100%25/%C3%BC.txt");
    auto back = OXPath::pathWithRelativeURL(*url);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*p));

    // Each text parses as a URL (asserted below), yet each is refused. The causes are scheme
    // mismatch, a difference in case, a missing host or path, an unknown name, and a user or port
    // beside the name.
    const char* refused[] = {
        "https://documents/a",               // another scheme
        "COM.ORRIMAX.PATH://documents/a",    // the scheme's case counts
        "com.orrimax.path:///a",             // no host
        "com.orrimax.path://documents",      // no path
        "com.orrimax.path://downloads/a",    // unknown base name
        "com.orrimax.path://DOCUMENTS/a",    // the base name's case counts too
        "com.orrimax.path://Documents/a",
        "com.orrimax.path://x@documents/a",  // only the name itself
        "com.orrimax.path://documents:1/a",
    };
    for (const char* text : refused) {
        auto u = URL::parse(text);
        ASSERT_TRUE(u) << text;
        EXPECT_FALSE(OXPath::pathWithRelativeURL(*u)) << text;
    }

    // A bare path takes base none, whose relative URL has host "none".
    auto bare = OXPath::pathWithPath("/var/x");
    EXPECT_EQ(bare->baseDirectory(), OXPathBaseDirectoryNone);
    EXPECT_EQ(bare->path(), "/var/x");
    EXPECT_EQ(bare->relativeURL()->host(), "none");
    // A file URL converts through its decoded file path, so the space compares equal.
    EXPECT_TRUE(OXPath::pathWithFileURL(URL::fileURL("/var/with space"))->isEqual(*OXPath::pathWithPath("/var/with space")));
    EXPECT_FALSE(OXPath::pathWithFileURL(*URL::parse("https://example.com/var/x")));
}

// Records one "file: message" entry per log call, so the test can find the nullability line.
class Lines : public OXLoggerTarget {
public:
    void outputString(std::string_view message, const char* file, std::int32_t, OXLogLevel, std::string_view) override {
        lines.push_back(std::string(file) + ": " + std::string(message));
    }
    std::vector<std::string> lines;
};

TEST(OXPathTest, ABaseOutsideTheTableResolvesLikeNoneAndHasNoURL) {
    // 42 lies outside the table, so it resolves like none, to "/x/y".
    auto p = OXPath::pathWithBaseDirectory(42, "x/y");
    EXPECT_EQ(p->path(), "/x/y");
    auto lines = std::make_shared<Lines>();
    // Registered only around relativeURL(), so exactly its one log line is counted.
    OXLogger::sharedLogger().registerTarget(lines, OXLogLevel::Debug);
    EXPECT_FALSE(p->relativeURL());
    OXLogger::sharedLogger().unregisterTarget(lines);
    ASSERT_EQ(lines->lines.size(), 1u);
    EXPECT_NE(lines->lines[0].find("Nullable object"), std::string::npos);
    ErrorRef error;
    // Archiving fails for the same reason: encodeWithCoder has no URL to store.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(std::const_pointer_cast<OXPath>(p)), true, &error));
}

TEST(OXPathTest, TemporaryPathsAreFreshUUIDsUnderTemp) {
    auto a = OXPath::temporaryPathWithExtension("png");
    auto b = OXPath::temporaryPathWithExtension("png");
    EXPECT_EQ(a->baseDirectory(), OXPathBaseDirectoryTemp);
    // 1 slash + 36 UUID characters + ".png" (4) = 41.
    EXPECT_EQ(a->relativePath().size(), 41u);
    EXPECT_TRUE(UUID::parse(a->relativePath().substr(1, 36)));
    // Formatting the parsed UUID gives back the same text, so the generated one is already in the
    // canonical upper-case form.
    EXPECT_EQ(a->relativePath().substr(1, 36), UUID::parse(a->relativePath().substr(1, 36))->string());  // upper case
    EXPECT_EQ(a->relativePath().substr(37), ".png");
    EXPECT_FALSE(a->isEqual(*b));
}

TEST(OXPathTest, AppendsComponentsAndExtensionsAndDescribesItself) {
    // Both the base's trailing slash and the component's leading slash are absorbed into a single
    // separator.
    auto p = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryNone, "/dir/");
    EXPECT_EQ(p->pathByAppendingPathComponent("file")->relativePath(), "/dir/file");
    EXPECT_EQ(p->pathByAppendingPathComponent("/file")->relativePath(), "/dir/file");
    EXPECT_EQ(OXPath::pathWithPath("/")->pathByAppendingPathComponent("a")->relativePath(), "/a");
    auto f = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryCaches, "/dir/file");
    auto withExtension = f->pathByAppendingPathExtension("json");
    EXPECT_EQ(withExtension->relativePath(), "/dir/file.json");
    EXPECT_EQ(withExtension->baseDirectory(), OXPathBaseDirectoryCaches);
    // "%p" prints the address with a 0x prefix.
    EXPECT_EQ(OXPath::pathWithPath("/v/x")->description().find("<OXPath: 0x"), 0u);
    EXPECT_NE(OXPath::pathWithPath("/v/x")->description().find(", path: /v/x>"), std::string::npos);
}

TEST(OXPathTest, ArchivesAsItsRelativeURLAndReadsBackSecurely) {
    auto p = OXPath::pathWithBaseDirectory(OXPathBaseDirectoryApplicationSupport, "/state/a b.plist");
    ErrorRef error;
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(std::const_pointer_cast<OXPath>(p)), true, &error);
    ASSERT_TRUE(data) << error->description();
    // The archive keeps only the relative form, never the container's absolute path.
    std::string text(data->begin(), data->end());
    // The container's absolute path must not appear anywhere in the archive bytes.
    EXPECT_EQ(text.find(storage_test::container().string()), std::string::npos);
    EXPECT_NE(text.find("com.orrimax.path://applicationsupport/state/a%20b.plist"), std::string::npos);

    auto back = KeyedUnarchiver::unarchivedObjectOfClasses({"OXPath"}, *data, &error);
    ASSERT_TRUE(back) << error->description();
    auto restored = std::dynamic_pointer_cast<OXPath>(back->object());
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->isEqual(*p));

    // Only OXPath was allowed; a URL archive read as an OXPath is refused, and so
    // is an OXPath where only URLs are allowed.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({"NSURL"}, *data, &error));
    auto urlOnly = KeyedArchiver::archivedDataWithRootObject(Value(*p->relativeURL()), true, &error);
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({"OXPath"}, *urlOnly, &error));
}

}  // namespace
}  // namespace ox
