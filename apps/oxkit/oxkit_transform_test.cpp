/*
 * Tests the transform command, which looks up a value transformer by its registered name and runs
 * it forward or in reverse on one value. Most checks call oxkit::runTransform in process. Two run
 * the built program: one shows the names are present even though the program itself calls nothing
 * in the transformers' library, and one reads the dynamic loader's trace of which libraries each
 * command maps. Status 0 prints the result, 1 means the transformer rejected the value, and 2 is a
 * usage mistake.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"

namespace {

using ::testing::HasSubstr;

struct Result {
    int status;
    std::string out, err;
};

// Passes the arguments unchanged, so the first may be NAME or an option.
Result transform(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = oxkit::runTransform(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(OxkitTransform, PrintsResultsAndFailures) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // exact, when the command succeeds
        std::string err;  // a part of it, when it fails
    };
    // Options may come before or after NAME, #F80 reversed prints as #FFFF8800, a URL that does
    // not parse prints (null) and still succeeds, and an unknown name lists the registered names.
    const Case cases[] = {
        {{"OXUUIDValueTransformer", "--forward", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}, 0,
         "6BA7B810-9DAD-11D1-80B4-00C04FD430C8\n", ""},
        {{"OXColorValueTransformer", "--reverse", "#F80"}, 0, "#FFFF8800\n", ""},
        {{"OXStandardDateValueTransformer", "--forward", "2020-01-02T03:04:05.678Z"}, 0,
         "2020-01-02 03:04:05 +0000 (1577934245.678 seconds since 1970)\n", ""},
        {{"--reverse", "OXStandardDateValueTransformer", "2020-01-02T03:04:05.678Z"}, 0, "2020-01-02T03:04:05.678Z\n", ""},
        {{"OXURLValueTransformer", "--forward", "not a url"}, 0, "(null)\n", ""},
        {{"OXTimeZoneValueTransformer", "--reverse", "Europe/Berlin"}, 0, "Europe/Berlin\n", ""},
        // The value may look like an option once NAME is given, or after "--".
        {{"OXClassValueTransformer", "--forward", "--", "-x"}, 1, "", "Got invalid class name: -x"},
        {{"OXUUIDValueTransformer", "--forward", "nope"}, 1, "",
         "oxkit transform: Parameter assertion failure: uuid in "},
        {{"OXUUIDValueTransformer", "--reverse", "nope"}, 1, "",
         "Given string nope is not according to standard UUID format"},
        {{"OXPathValueTransformer", "--forward", "https://x/y"}, 1, "",
         "Given string https://x/y is not according to expected format"},
        {{"NoSuchTransformer", "--forward", "x"}, 2, "", "registered:\nOXClassValueTransformer\n"},
        {{"OXUUIDValueTransformer", "x"}, 2, "", "usage: oxkit transform"},
        {{"OXUUIDValueTransformer", "--forward", "--reverse", "x"}, 2, "", "give one of --forward and --reverse"},
        {{"--bogus", "OXUUIDValueTransformer", "x"}, 2, "", "unknown option --bogus"},
        {{}, 2, "", "usage: oxkit transform"},
    };
    for (const Case& c : cases) {
        Result r = transform(c.args);
        std::string line;
        // Joins the arguments to show with a failure.
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << r.err;
        // Success output is compared exactly; on failure standard output must stay empty, and only
        // a fragment of the error is matched.
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.out) << line;
        } else {
            EXPECT_EQ(r.out, "") << line;
            EXPECT_THAT(r.err, HasSubstr(c.err)) << line;
        }
    }
}

TEST(OxkitTransform, ListsTheRegisteredNames) {
    Result r = transform({"--list"});
    EXPECT_EQ(r.status, 0);
    // Each name must appear on a line of its own.
    for (const char* name : {"OXClassValueTransformer", "OXColorValueTransformer", "OXUUIDValueTransformer",
                             "OXStandardDateValueTransformer", "OXTimeZoneValueTransformer", "OXPathValueTransformer",
                             "OXURLValueTransformer"})
        EXPECT_THAT(r.out, HasSubstr(std::string(name) + "\n"));
}

// The program itself calls nothing in the transformers' library: the names
// are there because the library registers them when it is loaded.
TEST(OxkitTransform, TheProgramFindsTheNamesRegisteredAtLoad) {
    // Standard error is merged into the pipe, so any warning would break the exact comparison
    // below.
    const std::string command = std::string("'") + OXKIT_PATH + "' transform OXUUIDValueTransformer --reverse "
                                "6ba7b810-9dad-11d1-80b4-00c04fd430c8 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // pclose returns a wait status, decoded with the same macros as std::system's result.
    const int raw = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << out;
    EXPECT_EQ(out, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8\n");
}

}  // namespace

// What each run maps, by the dynamic loader's own account (LD_DEBUG=files names
// every object it loads): --version none of the libraries that only register
// things, nor the HTTP stack the storage layer brings with them; the commands
// that need the registrations load them.
TEST(OxkitTransform, RegistrationsAreLoadedOnlyByTheCommandsThatNeedThem) {
    // args is pasted into the command unquoted, so one entry can hold several words.
    struct Case {
        std::string args;
        std::vector<std::string> loaded, notLoaded;
    } cases[] = {
        {"--version", {"libox_data"}, {"libox_transformers", "libox_foundation", "libox_storage", "libcurl"}},
        {"transform --list", {"libox_transformers"}, {}},
        {"archive --help", {"libox_foundation"}, {"libox_transformers"}},
    };
    for (const Case& c : cases) {
        // Redirections apply left to right: standard error joins the pipe first, then standard
        // output goes to /dev/null, so only the loader's trace reaches the pipe.
        const std::string command = std::string("LD_DEBUG=files '") + OXKIT_PATH + "' " + c.args + " 2>&1 >/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string trace;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) trace += buffer;
        const int raw = ::pclose(pipe);
        // Every command must still succeed while being traced.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << c.args;
        // Each loaded object shows up as file= followed by its name, so a substring test also
        // matches longer names that begin the same way.
        for (const auto& library : c.loaded) EXPECT_THAT(trace, HasSubstr("file=" + library)) << c.args;
        for (const auto& library : c.notLoaded)
            EXPECT_THAT(trace, ::testing::Not(HasSubstr("file=" + library))) << c.args;
    }
}
