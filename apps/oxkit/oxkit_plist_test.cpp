/*
 * Tests the plist command by calling oxkit::runPlist in process, with string streams for output
 * and error, after dropping the leading "plist" word that the program's own dispatcher consumes.
 * Before every test the fixture serializes one dictionary holding each kind of value to a binary
 * property list. The tests convert that file between XML and binary, print it as text or JSON, and
 * feed the command bad input and bad options. Status 0 is success, 1 a file or parse failure and 2
 * a usage mistake. A final test runs the built program to show that main reaches the same command.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "platform/bundle/PropertyListSerialization.h"
#include "testing/TempDir.h"

namespace {

using ::testing::HasSubstr;

// Exit status and the text written to each stream.
struct Result {
    int status;
    std::string out, err;
};

// Takes args by value because it removes the first element, so every call must pass the subcommand
// word first.
Result runPlist(std::vector<std::string> args) {
    std::ostringstream out, err;
    args.erase(args.begin());  // "plist": the program takes it
    const int status = oxkit::runPlist(args, out, err);
    return {status, out.str(), err.str()};
}

// Whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OxkitPlist : public ::testing::Test {
protected:
    // Writes value in binary form to store.plist before each test body runs, so every test starts
    // from the same input file.
    void SetUp() override {
        auto bytes = ox::PropertyListSerialization::dataWithPropertyList(value, ox::PropertyListFormat::Binary);
        std::ofstream(binary, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    // Holds a bool, a string with a newline and quotes, an integer, a real, data and a date with
    // half a second, so that escaping and each kind's formatting get checked.
    const ox::Value value{ox::Dictionary{
        {"flag", true},
        {"name", "two\nlines \"q\""},
        {"list", ox::Array{ox::Value(-3), ox::Value(2.5), ox::Value(ox::Bytes{0xde, 0xad})}},
        {"when", ox::Date{978307200.5}},
    }};
    ox::testing::TempDir dir;
    std::filesystem::path binary = dir.path() / "store.plist";
};

TEST_F(OxkitPlist, ConvertsBetweenFormatsWithoutLosingValues) {
    auto xml = dir.path() / "store.xml";
    // -o names the output file; the XML text is checked only for the flag key.
    Result r = runPlist({"plist", "convert", "--to", "xml", binary.string(), "-o", xml.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(contents(xml), HasSubstr("<key>flag</key>"));

    // In place, back to binary.
    r = runPlist({"plist", "convert", "--to", "binary", xml.string(), "-o", xml.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The same path served as both input and output, and the result must be a complete binary list
    // that starts with bplist.
    std::string bytes = contents(xml);
    EXPECT_EQ(bytes.substr(0, 6), "bplist");
    auto back = ox::PropertyListSerialization::propertyListWithData(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Parsing the result back must succeed before it can be compared.
    ASSERT_TRUE(back);
    // XML keeps whole seconds of dates; everything else comes through.
    ox::Dictionary expected = *value.dictionary();
    // Worked through: 978307200.5 comes back as 978307200, because the half second is dropped on
    // the way through XML.
    expected["when"] = ox::Date{978307200};
    EXPECT_EQ(*back, ox::Value(expected));

    // OpenStep input, XML to standard output.
    auto step = dir.path() / "o.plist";
    // A dictionary holding one array, in OpenStep text; without -o the XML goes to standard
    // output.
    std::ofstream(step) << "{ a = (x, y); }";
    r = runPlist({"plist", "convert", "--to", "xml", step.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("<string>y</string>"));
}

TEST_F(OxkitPlist, PrintsEveryKindReadably) {
    Result r = runPlist({"plist", "print", binary.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Keys print as flag, list, name, when rather than in declaration order; each level indents
    // two spaces, data shows its byte count and hex, strings are escaped back to quoted form, and
    // the date keeps microseconds.
    EXPECT_EQ(r.out,
              "dictionary (4)\n"
              "  \"flag\": bool true\n"
              "  \"list\": array (3)\n"
              "    [0] integer -3\n"
              "    [1] real 2.5\n"
              "    [2] data 2 bytes dead\n"
              "  \"name\": string \"two\\nlines \\\"q\\\"\"\n"
              "  \"when\": date 2001-01-01T00:00:00.500000Z\n");
    // --json: one document, data and dates spelled out, before or after IN.
    const std::string json =
        R"({"flag":true,"list":[-3,2.5,{"$data":"3q0="}],"name":"two\nlines \"q\"","when":{"$date":978307200.5}})"
        "\n";
    // The same JSON must come out whether --json is placed before or after the input path.
    for (const auto& args : {std::vector<std::string>{"plist", "print", "--json", binary.string()},
                             std::vector<std::string>{"plist", "print", binary.string(), "--json"}}) {
        r = runPlist(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, json);
    }
    // An unknown option exits with 2.
    EXPECT_EQ(runPlist({"plist", "print", "--yaml", binary.string()}).status, 2);
}

TEST_F(OxkitPlist, BadInputAndUsageGiveClearMessagesAndStatuses) {
    auto garbage = dir.path() / "garbage";
    // Two control bytes followed by text parse as no known plist format.
    std::ofstream(garbage) << "\x01\x02 nothing";
    auto out = dir.path() / "out.plist";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Read and parse failures give 1, bad or missing options give 2, and each message is matched
    // by a fragment.
    const Case cases[] = {
        {{"plist", "print", garbage.string()}, 1, "is not a property list"},
        {{"plist", "print", (dir.path() / "missing").string()}, 1, "No such file"},
        {{"plist", "print", dir.path().string()}, 1, "directory"},
        {{"plist", "convert", "--to", "openstep", binary.string(), "-o", out.string()}, 2, "xml or binary"},
        {{"plist", "convert", binary.string()}, 2, "needs --to"},
        {{"plist", "convert", "--to"}, 2, "needs a value"},
        {{"plist", "convert", "--to", "xml", garbage.string(), "-o", out.string()}, 1, "is not a property list"},
        {{"plist", "convert", "--to", "xml", binary.string(), "-o", (dir.path() / "no" / "x").string()}, 1,
         "cannot write"},
        {{"plist", "frobnicate"}, 2, "unknown subcommand"},
        {{"plist", "print"}, 2, "exactly one IN"},
    };
    for (const Case& c : cases) {
        Result r = runPlist(c.args);
        // c.args[1] is the subcommand, which names the failing case.
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args.back();
    }
    // Neither the rejected format nor the garbage input created out.plist.
    EXPECT_FALSE(std::filesystem::exists(out));  // a failed convert leaves nothing
}

// -o replaces what a link points to, never the link, and keeps the old file's mode.
TEST_F(OxkitPlist, ConvertKeepsALinkAndTheModeOfTheFileItReplaces) {
    // The target starts with mode 0600 and is reached only through a symlink.
    auto target = dir.path() / "real.plist", link = dir.path() / "link.plist";
    std::ofstream(target) << "old";
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(target, link);
    Result r = runPlist({"plist", "convert", "--to", "xml", binary.string(), "-o", link.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The link itself must remain a link, with the new content written to its target.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_THAT(contents(target), HasSubstr("<key>flag</key>"));
    // The target still has mode 0600 after being replaced.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    r = runPlist({"plist", "convert", "--to=binary", binary.string(), "-o" + link.string()});  // getopt's forms
    ASSERT_EQ(r.status, 0) << r.err;
    // The second conversion through the link also landed in the target.
    EXPECT_EQ(contents(target).substr(0, 6), "bplist");
    r = runPlist({"plist", "convert", "--to", "xml", binary.string(), "-o", (dir.path() / "no" / "x").string()});
    // A missing directory is reported by path, followed by the system's reason.
    EXPECT_THAT(r.err, HasSubstr((dir.path() / "no" / "x").string() + ": No such file or directory"));
}

TEST_F(OxkitPlist, TheProgramDispatchesToIt) {
    auto out = dir.path() / "help.txt";
    // Runs the built program with single-quoted paths and sends its output to a file; success
    // shows that main dispatches plist print to this command.
    std::string command = std::string(OXKIT_PATH) + " plist print '" + binary.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_THAT(contents(out), HasSubstr("\"flag\": bool true"));
}

}  // namespace
