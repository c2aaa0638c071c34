/*
 * Exercises the archive subcommand in process. The fixture's run() calls oxkit::runArchive with
 * in-memory standard input, output and error streams and returns the status and both texts.
 * write() stores either a keyed archive built from an ox::Value or raw bytes in the temporary
 * directory and returns the path. The tests cover the indented text and JSON views of an archived
 * graph, secure-read checks against comma-separated class lists, and how damaged files, missing
 * files and usage mistakes map to exit status 1 or 2. A shared XML archive constant feeds the
 * standard-input cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "kit/foundation/OXExecutionResultStatus.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/json/JSONSerialization.h"
#include "testing/TempDir.h"

namespace {

using ::testing::HasSubstr;

// Exit status plus the captured standard output and standard error text of one call.
struct Result {
    int status;
    std::string out, err;
};

class OxkitArchive : public ::testing::Test {
protected:
    // Each call builds fresh streams, so no output carries over from an earlier run. stdinText
    // defaults to empty for commands that take a file argument instead.
    Result run(std::vector<std::string> args, const std::string& stdinText = {}) {
        std::istringstream in(stdinText);
        std::ostringstream out, err;
        const int status = oxkit::runArchive(args, in, out, err);
        return {status, out.str(), err.str()};
    }
    // Archives root with the library's archiver and writes the produced bytes under name. A failed
    // archive is recorded as a non-fatal test failure.
    std::string write(const char* name, const ox::Value& root) {
        auto data = ox::KeyedArchiver::archivedDataWithRootObject(root, true, nullptr);
        EXPECT_TRUE(data);
        return write(name, std::string(data->begin(), data->end()));
    }
    std::string write(const char* name, const std::string& bytes) {
        const auto p = dir.path() / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Owns every file written by the helpers for the lifetime of one test.
    ox::testing::TempDir dir;
};

// An archive as the phone writes it in XML: an NSMutableArray of a string and a number.
const std::string kXMLArchive = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>$archiver</key><string>NSKeyedArchiver</string>
	<key>$objects</key>
	<array>
		<string>$null</string>
		<dict>
			<key>$class</key><dict><key>CF$UID</key><integer>4</integer></dict>
			<key>NS.objects</key>
			<array>
				<dict><key>CF$UID</key><integer>2</integer></dict>
				<dict><key>CF$UID</key><integer>3</integer></dict>
			</array>
		</dict>
		<string>tea</string>
		<integer>7</integer>
		<dict>
			<key>$classes</key><array><string>NSMutableArray</string><string>NSArray</string><string>NSObject</string></array>
			<key>$classname</key><string>NSMutableArray</string>
		</dict>
	</array>
	<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>
	<key>$version</key><integer>100000</integer>
</dict>
</plist>
)";

// The dictionary holds the same array under two keys, so the printer must show it once, tagged @7,
// and print the second occurrence as a back-reference. NS.keys come out in sorted order: "none",
// "one", "two".
TEST_F(OxkitArchive, PrintShowsTheStoredGraph) {
    // The string carries an embedded quote, which the text view escapes. The two bytes print as
    // hex followed by their count.
    ox::Value shared = ox::Array{"x\"y", ox::Bytes{0xAB, 0x01}};
    const std::string file = write("a.archive", ox::Dictionary{{"one", shared}, {"two", shared}, {"none", ox::Null{}}});
    const Result r = run({"print", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "root: NSDictionary : NSObject @1\n"
              "  NS.keys: (3 items)\n"
              "    [0] \"none\"\n"
              "    [1] \"one\"\n"
              "    [2] \"two\"\n"
              "  NS.objects: (3 items)\n"
              "    [0] NSNull : NSObject @4\n"
              "    [1] NSArray : NSObject @7\n"
              "      NS.objects: (2 items)\n"
              "        [0] \"x\\\"y\"\n"
              "        [1] <AB01> (2 bytes)\n"
              "    [2] @7 (shown above)\n");

    // The same graph for scripts.
    const Result json = run({"print", "--json", file});
    ASSERT_EQ(json.status, 0) << json.err;
    // In the JSON view bytes become {"$data": base64 of the two bytes}, and the repeated array
    // becomes {"$ref": 7}, the same number the text view showed.
    auto parsed = ox::JSONSerialization::JSONObjectWithData(json.out);
    ASSERT_TRUE(parsed) << json.out;
    // The root object is the top-level JSON dictionary itself, with its class name under "$class".
    const ox::Value* objects = parsed->find("NS.objects");
    ASSERT_TRUE(objects && objects->array());
    EXPECT_EQ(objects->array()->at(1).find("NS.objects")->array()->at(1), ox::Value(ox::Dictionary{{"$data", "qwE="}}));
    EXPECT_EQ(objects->array()->at(2), ox::Value(ox::Dictionary{{"$ref", 7}}));
    EXPECT_EQ(*parsed->find("$class"), ox::Value("NSDictionary"));

    // XML archives from standard input.
    const Result xml = run({"print", "-"}, kXMLArchive);
    // "-" reads the archive from standard input. The XML form parses too, and its class chain
    // prints all three names in order.
    ASSERT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(xml.out, "root: NSMutableArray : NSArray : NSObject @1\n  NS.objects: (2 items)\n    [0] \"tea\"\n    [1] 7\n");
}

// The archive holds an execution-result status object and a set. Each case lists the allowed
// classes; spaces after commas are trimmed, and NSObject may stand in for OXExecutionResultStatus.
// A list missing a class in the graph gives status 1 and names the first class refused.
TEST_F(OxkitArchive, CheckSaysWhetherASecureReadSucceedsAndWhyNot) {
    const std::string file =
        write("s.archive", ox::Array{ox::Value(ox::OXExecutionResultStatus::success()), ox::Set{"a"}});
    struct Case {
        std::string classes;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"NSArray,NSSet,NSString,OXExecutionResultStatus", 0,
         "readable with NSArray, NSSet, NSString, OXExecutionResultStatus\n"},
        {"NSArray, NSSet, NSString, NSObject", 0, "readable with NSArray, NSSet, NSString, NSObject\n"},
        {"NSArray,NSString,OXExecutionResultStatus", 1, "unexpected class 'NSSet'"},
        {"NSArray,NSSet,NSString", 1, "unexpected class 'OXExecutionResultStatus'"},
    };
    // HasSubstr is used because failure output carries more text after the quoted class name.
    for (const Case& c : cases) {
        const Result r = run({"check", "--classes", c.classes, file});
        EXPECT_EQ(r.status, c.status) << c.classes << ": " << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out)) << c.classes;
    }
    // Options may follow the file. The integer 7 in the XML archive needs NSNumber, and
    // NSMutableArray covers the root.
    const Result xml = run({"check", "-", "--classes", "NSMutableArray,NSString,NSNumber"}, kXMLArchive);
    EXPECT_EQ(xml.status, 0) << xml.out;
    // Without NSNumber the read fails, and the output echoes the list given before naming the
    // refused class.
    const Result noNumbers = run({"check", "--classes", "NSArray,NSString", "-"}, kXMLArchive);
    EXPECT_EQ(noNumbers.status, 1);
    EXPECT_THAT(noNumbers.out, HasSubstr("not readable with NSArray, NSString: "));
    EXPECT_THAT(noNumbers.out, HasSubstr("'NSNumber'"));
}

TEST_F(OxkitArchive, BadArchivesAndUsageMistakes) {
    // The first 300 bytes cut the XML mid-document. Both actions must exit 1 and mention "damaged"
    // and the code 4864 on either stream.
    const std::string damaged = write("bad.archive", kXMLArchive.substr(0, 300));
    for (const auto& args : std::vector<std::vector<std::string>>{{"print", damaged}, {"check", "--classes", "NSArray", damaged}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_THAT(r.out + r.err, HasSubstr("damaged")) << args[0];
        EXPECT_THAT(r.out + r.err, HasSubstr("4864")) << args[0];
    }
    // A path that does not exist gives status 1 with "cannot read" on standard error.
    const Result missing = run({"print", (dir.path() / "nope").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot read"));

    // Each mistake exits 2 and prints its message followed by the usage text on standard error.
    // The empty-name cases show that a trailing or doubled comma is rejected rather than skipped.
    // --classes belongs only to check, and --json only to print.
    const std::vector<std::pair<std::vector<std::string>, std::string>> usage = {
        {{}, "missing print or check"},
        {{"show", "f"}, "unknown action show"},
        {{"print"}, "missing FILE"},
        {{"check", "f"}, "missing --classes"},
        {{"check", "--classes"}, "--classes needs a value"},
        {{"check", "--classes", "NSArray,,NSString", "f"}, "empty class name"},
        {{"check", "--classes", "NSArray,", "f"}, "empty class name"},
        {{"print", "--classes", "NSArray", "f"}, "unknown option --classes"},
        {{"check", "--json", "--classes", "NSArray", "f"}, "unknown option --json"},
        {{"print", "a", "b"}, "more than one archive file"},
    };
    for (const auto& [args, message] : usage) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_THAT(r.err, HasSubstr(message));
        EXPECT_THAT(r.err, HasSubstr("usage: oxkit archive"));
    }
    // --help after an action prints the usage on standard output instead of standard error.
    EXPECT_THAT(run({"check", "--help"}).out, HasSubstr("usage: oxkit archive"));
}

}  // namespace
