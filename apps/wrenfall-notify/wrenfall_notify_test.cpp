// End-to-end: the real wrenfall-notify program against a real loopback server.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/JSONSerialization.h"
#include "testing/LoopbackServer.h"
#include "testing/PropertyListBomb.h"
#include "testing/TempDir.h"

// Declared for the child's environment: run hands it to posix_spawn when the fixture's environment
// list is empty, and GraphicsLibrariesAreLoadedOnlyForAPreview copies it entry by entry before
// adding its own variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ox::testing::LoopbackServer;

// A valid 1x1 RGBA PNG.
const std::string kPNG(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\nIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42`\x82",
    67);
// Device-identifier checks compare against this: a kept vendor identifier must differ from it, and
// when none can be kept both identifier fields of every event must equal it.
const std::string kZeroID = "00000000-0000-0000-0000-000000000000";

// Reads the whole file in binary mode, so the PNG bytes come back unchanged; a file that cannot be
// opened yields an empty string, not an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes in binary mode and replaces any existing file; the temporary stream is flushed and closed
// at the end of the statement, so the file is complete before the program is spawned.
void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A parse failure is recorded as a non-fatal test failure that shows the text, and an empty value
// is returned so later lookups on it simply find nothing.
ox::Value parse(std::string_view text) {
    auto value = ox::JSONSerialization::JSONObjectWithData(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(ox::Value());
}

// Only newline-terminated, non-empty lines are parsed: for "A\n\nB" the blank line is skipped and
// the trailing B, lacking its newline, is never read, so the result holds one value.
std::vector<ox::Value> parseLines(const std::string& text) {
    std::vector<ox::Value> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) lines.push_back(parse(std::string_view(text).substr(start, end - start)));
    return lines;
}

// Returns the string at the key, or a marker such as "<title missing>" when the key is absent or
// not a string, so an equality check fails with a message naming the key instead of dereferencing
// null.
std::string str(const ox::Value& v, std::string_view key) {
    const ox::Value* f = v.find(key);
    return f && f->string() ? *f->string() : "<" + std::string(key) + " missing>";
}

// Falls back to a function-local static empty array, so the returned reference stays valid after
// the call and an absent key reads as zero attachments.
const ox::Array& arr(const ox::Value& v, std::string_view key) {
    static const ox::Array none;
    const ox::Value* f = v.find(key);
    return f && f->array() ? *f->array() : none;
}

// Outcome of one spawn; status stays -1 when posix_spawn itself fails, and out and err hold the
// full captured files.
struct Result {
    int status = -1;
    std::string out, err;
    std::vector<ox::Value> lines;  // stdout, one JSON object per line
};

// Builds the sample alert with its own category and mutable-content, then overlays extra at the
// top level; a key already present, aps included, is replaced whole rather than merged.
ox::Dictionary alertPayload(ox::Dictionary extra) {
    ox::Dictionary payload{
        {"aps", ox::Dictionary{{"alert", ox::Dictionary{{"title", "Title"}, {"subtitle", "Subtitle"}, {"body", "Body"}}},
                               {"category", "sighting"},
                               {"mutable-content", 1}}}};
    for (auto& [k, v] : extra) payload.insert_or_assign(k, v);
    return payload;
}

// Fixture shared by every test: one temporary directory, one loopback server serving both as usage
// gateway and as asset and localization host, and the recorded /usage bodies. Settings such as
// workingDirectory, environment or withContainer persist for every later run in the same test, so
// a test sets them before the runs that need them.
class WrenfallNotify : public ::testing::Test {
protected:
    // The container directory exists before the first run, and the default /usage handler answers
    // "{}" so reports succeed unless a test installs another handler.
    WrenfallNotify() {
        fs::create_directories(container());
        handleUsage([](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
    }

    fs::path container() const { return dir.path() / "container"; }
    // Passed as --gateway, so the program's usage reports reach the /usage handler of this server.
    std::string gateway() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    // Every run gets a fresh sink wrapper that also lets tests wait on arrivals.
    void handleUsage(LoopbackServer::Handler inner) {
        // The body is recorded and waiters woken before the inner handler runs, so an inner
        // handler that pauses or blocks never hides an arrival from waitForUsageEvent.
        server.handle("/usage", [this, inner](const httplib::Request& q, httplib::Response& r) {
            {
                std::lock_guard guard(usageMutex);
                usageBodies.push_back(q.body);
            }
            // Notified after the lock is released, so a woken waiter can take the mutex at once.
            usageChanged.notify_all();
            inner(q, r);
        });
    }

    // Runs the program on the given payload texts (written to files), with
    // --json, the sample bundle, a temp container and the loopback gateway.
    Result run(const std::vector<std::string>& payloads, std::vector<std::string> extra = {},
               std::string_view stdinText = {}, bool standardOptions = true) {
        // The program path is also argv[0]; posix_spawn below performs no PATH search, so program
        // must name the file itself.
        std::vector<std::string> args{program.string()};
        if (standardOptions) {
            // A 20 s budget per request keeps ordinary runs off the expiry path; a test's own
            // --expire-after in extra comes later on the command line.
            args.insert(args.end(), {"--json", "--bundle", std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle",
                                     "--gateway", gateway(), "--expire-after", "20"});
            if (withContainer) args.insert(args.end(), {"--container", container().string()});
            // Only an element exactly equal to "--language" suppresses the default; a spelling
            // like "--language=de" would not, and extra is appended afterwards either way.
            if (std::find(extra.begin(), extra.end(), "--language") == extra.end())
                args.insert(args.end(), {"--language", "en"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // Each payload gets its own file named by run and position, for example payload2_1.json
        // for the second file of the third run; error checks elsewhere match these _N.json
        // suffixes.
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const fs::path p = dir.path() / ("payload" + std::to_string(runs) + "_" + std::to_string(i) + ".json");
            spit(p, payloads[i]);
            args.push_back(p.string());
        }
        // The run counter keeps payload names unique within a test, so a later run never
        // overwrites an earlier run's files.
        ++runs;
        // The three capture files are shared by every run; O_TRUNC on stdout and stderr clears
        // what the previous run wrote.
        const fs::path in = dir.path() / "stdin", out = dir.path() / "stdout", err = dir.path() / "stderr";
        // Written even when empty, so the child's standard input is always a readable file and
        // never the test's own input.
        spit(in, stdinText);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The directory change happens in the child before exec, so relative paths such as a
        // relative --container or --preview resolve against workingDirectory.
        if (workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str());
        std::vector<char*> argv;
        // The pointers into args stay valid because args is not changed after this point; the list
        // ends in the null entry posix_spawn requires.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Result result;
        std::vector<char*> envp;
        // When environment is empty the child inherits this process's environ, including any
        // setenv the test has made.
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data()) ==
            0) {
            int raw = 0;
            waitpid(pid, &raw, 0);
            // A normal exit gives its code; death by a signal is mapped shell-style to 128 plus
            // the signal, for example 139 for signal 11, so a crash never reads as status 0.
            result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Read only after waitpid has returned, so the child has finished writing both files.
        result.out = slurp(out);
        result.err = slurp(err);
        // Stdout is parsed as JSON lines only when --json is in effect, from the standard options
        // or from extra; readable-text runs leave lines empty.
        if (standardOptions || std::find(extra.begin(), extra.end(), "--json") != extra.end())
            result.lines = parseLines(result.out);
        return result;
    }

    // Serializes one dictionary and runs it as the only request with the standard options plus
    // extra.
    Result runOne(const ox::Dictionary& payload, std::vector<std::string> extra = {}) {
        return run({ox::JSONSerialization::dataWithJSONObject(payload).value()}, std::move(extra));
    }

    // Waits (at most 10 s) until the gateway sink has received that event for that notification.
    void waitForUsageEvent(std::string_view event, std::string_view notification) {
        // Matching the quoted identifier stops partial matches: notification "n" does not match a
        // body that only contains "n-1".
        const std::string quoted = "\"" + std::string(notification) + "\"";
        std::unique_lock lock(usageMutex);
        // The predicate rescans every recorded body at each wakeup; after 10 s the wait returns
        // without a failure of its own, and the caller then carries on regardless.
        usageChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& body : usageBodies)
                if (body.find(event) != std::string::npos && body.find(quoted) != std::string::npos) return true;
            return false;
        });
    }

    // Parses every body received so far, in arrival order, under the lock so a report arriving
    // meanwhile is never read half-appended.
    std::vector<ox::Value> usageEvents() {
        std::lock_guard guard(usageMutex);
        std::vector<ox::Value> events;
        for (const auto& body : usageBodies) events.push_back(parse(body));
        return events;
    }

    // Reads one of the program's JSON-lines spool files from the container; a missing file reads
    // as no records.
    std::vector<ox::Value> spool(std::string_view name) const {
        return parseLines(slurp(container() / "Library" / "Application Support" / "Analytics" / name));
    }

    // Regular files anywhere under the container's tmp.
    std::set<std::string> tmpFiles() const {
        std::set<std::string> files;
        std::error_code ec;
        // Iterating with an error_code makes a missing tmp directory give an empty set rather than
        // throw; entries are full path strings, directly comparable with attachment paths from the
        // output.
        for (fs::recursive_directory_iterator it(container() / "tmp", ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) files.insert(it->path().string());
        return files;
    }

    // Tests may point this at a copied binary before a run.
    fs::path program = WRENFALL_NOTIFY_PATH;
    // Holds every file the runs create: payloads, capture files and the container.
    ox::testing::TempDir dir;
    std::optional<fs::path> workingDirectory;  // the program's, when set
    std::vector<std::string> environment;      // the program's in place of ours, when not empty
    // Cleared by tests that pass their own --container or none at all, so the default one is not
    // added.
    bool withContainer = true;                 // pass --container container()
    LoopbackServer server;
    // Guards usageBodies, which server handler threads append to while the test thread reads or
    // clears it.
    std::mutex usageMutex;
    std::condition_variable usageChanged;
    std::vector<std::string> usageBodies;
    // Counts runs started in this test; used only to name payload files.
    int runs = 0;
};

// One payload is run once per language; the localization document has both, so each run's texts
// must carry that language's suffix, and the attachment must be the served PNG saved under a
// UUID-named .png file.
TEST_F(WrenfallNotify, FullSuccessLocalizesAttachesAndReportsBothEvents) {
    server.serveText("/media/wren.png", kPNG, "image/png");
    server.serveText("/l10n.json",
                     R"({"en": {"title": "T-en", "subtitle": "S-en", "body": "B-en"},
                         "de": {"title": "T-de", "subtitle": "S-de", "body": "B-de"}})",
                     "application/json");
    const ox::Dictionary payload = alertPayload({{"notification_id", "n-1"},
                                                 {"asset_url", server.url("/media/wren.png")},
                                                 {"localization_url", server.url("/l10n.json")},
                                                 {"custom", ox::Array{1, "two", true}}});
    // Both runs share the container and the sink, so the four usage events and four spool records
    // arrive two per run, in run order.
    for (const std::string language : {"en", "de"}) {
        SCOPED_TRACE(language);
        const Result r = runOne(payload, {"--language", language});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        const ox::Value& d = r.lines[0];
        EXPECT_EQ(str(d, "delivered_by"), "normal");
        EXPECT_EQ(str(d, "title"), "T-" + language);
        EXPECT_EQ(str(d, "subtitle"), "S-" + language);
        EXPECT_EQ(str(d, "body"), "B-" + language);
        EXPECT_EQ(str(d, "category_identifier"), "best_attempt_category_identifier");
        // user_info must be the whole payload as sent, custom array included, untouched by
        // localization.
        EXPECT_EQ(*d.find("user_info"), ox::Value(payload));
        ASSERT_EQ(arr(d, "attachments").size(), 1u);
        const ox::Value& a = arr(d, "attachments")[0];
        EXPECT_EQ(str(a, "identifier"), "push_content");
        EXPECT_EQ(str(a, "type"), "public.png");
        // The reported size must equal the number of served bytes, 67.
        EXPECT_EQ(a.find("size")->intValue(), static_cast<std::int64_t>(kPNG.size()));
        const fs::path file = str(a, "path");
        EXPECT_EQ(slurp(file), kPNG);
        EXPECT_EQ(file.extension(), ".png");
        // The stem must parse as a UUID: the same naming the start-up cleanup of old attachments
        // recognizes.
        EXPECT_TRUE(ox::UUID::parse(file.stem().string())) << file;
        EXPECT_EQ(r.err, "");
    }
    // Each run is its own extension instance: two events per run, sharing its run_id.
    const auto events = usageEvents();
    // Two runs of two events each; run_id is shared within a run and differs between runs.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(str(events[0], "event"), "push_notification_received");
    EXPECT_EQ(str(events[1], "event"), "push_notification_edited");
    // is_successful must be a real JSON boolean, not text or a number.
    EXPECT_EQ(events[1].find("is_successful")->kind(), ox::Value::Kind::Bool);
    EXPECT_EQ(events[1].find("is_successful")->boolValue(), true);
    EXPECT_EQ(str(events[0], "run_id"), str(events[1], "run_id"));
    EXPECT_NE(str(events[0], "run_id"), str(events[2], "run_id"));
    // Every report, from both runs, must be a JSON POST that asks for JSON back.
    for (const auto& request : server.requestsTo("/usage")) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    // The analytics service hears "received" and, for a successful edit, "processed".
    std::vector<std::string> names;
    // Records of both runs accumulate in one spool file, so each run's received and processed pair
    // appears in order.
    for (const auto& e : spool("analytics-events.jsonl")) names.push_back(str(e, "name"));
    EXPECT_EQ(names, (std::vector<std::string>{"push_notification_received", "push_notification_processed",
                                               "push_notification_received", "push_notification_processed"}));
}

// Two payload files run in one process, one after another, so all four events share one run_id
// while each gets its own event_id.
TEST_F(WrenfallNotify, UsageEventsOfOneInstanceCarryTheSameRunAndFreshEventIdentifiers) {
    // Several files run one after another on one extension instance.
    const std::string first = ox::JSONSerialization::dataWithJSONObject(
                                  alertPayload({{"notification_id", "first"}, {"platform", "android"}}))
                                  .value();
    // The alert is a bare string and the identifier a number: the body takes the string and the
    // title comes out empty.
    const std::string second = R"({"aps": {"alert": "plain text"}, "notification_id": 42})";
    const Result r = run({first, second});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(str(r.lines[1], "body"), "plain text");
    EXPECT_EQ(str(r.lines[1], "title"), "");

    const auto events = usageEvents();
    ASSERT_EQ(events.size(), 4u);
    std::set<std::string> eventIDs;
    // Millisecond-precision UTC timestamps ending in Z.
    const std::regex timestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    for (const auto& e : events) {
        eventIDs.insert(str(e, "event_id"));
        EXPECT_TRUE(ox::UUID::parse(str(e, "event_id")));
        // All events come from one instance, so every run_id equals the first event's.
        EXPECT_EQ(str(e, "run_id"), str(events[0], "run_id"));
        EXPECT_TRUE(std::regex_match(str(e, "device_timestamp"), timestamp)) << str(e, "device_timestamp");
        EXPECT_EQ(str(e, "app_identifier"), "com.orrimax.Veldra-Wrenfall");
        EXPECT_EQ(str(e, "app_version"), "1.0");
        // The notification's own keys are not the event's payload.
        EXPECT_EQ(str(e, "platform"), "ios");
        // Both device fields carry the same identifier, and it must not be the zero identifier
        // when a vendor identifier could be kept.
        EXPECT_EQ(str(e, "ox_device_id"), str(e, "id_for_vendor"));
        EXPECT_NE(str(e, "ox_device_id"), kZeroID);
    }
    // Four distinct event_ids: each event gets a fresh UUID.
    EXPECT_EQ(eventIDs.size(), 4u);
    EXPECT_EQ(str(events[0], "identifier"), "first");
    // The identifier keeps the payload's JSON type.
    EXPECT_EQ(events[2].find("identifier")->kind(), ox::Value::Kind::Int);
    EXPECT_EQ(events[3].find("is_successful")->boolValue(), true);
    // The device identifier is the vendor identifier kept in the container.
    std::string kept = slurp(container() / "Library" / "Application Support" / "identifierForVendor");
    // The kept file may end in spaces or a newline, which are trimmed before parsing; an
    // unparsable file compares as the zero identifier.
    kept.erase(kept.find_last_not_of(" \n") + 1);
    EXPECT_EQ(str(events[0], "ox_device_id"), ox::UUID::parse(kept).value_or(ox::UUID::zero()).string());
}

// A directory occupies the identifier file's path, so the program can neither read nor write a
// vendor identifier and both device fields must be zero.
TEST_F(WrenfallNotify, WithoutAKeptVendorIdentifierTheDeviceIdentifierIsZero) {
    // A directory where the identifier file belongs: nothing can be kept there.
    fs::create_directories(container() / "Library" / "Application Support" / "identifierForVendor");
    const Result r = runOne(alertPayload({{"notification_id", "n"}}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto events = usageEvents();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(str(e, "ox_device_id"), kZeroID);
        EXPECT_EQ(str(e, "id_for_vendor"), kZeroID);
    }
}

// One payload per case; what was delivered, what the "edited" event says and
// which error line the extension logged.
TEST_F(WrenfallNotify, PipelineOutcomes) {
    // The same PNG bytes are served under several names and MIME types, so only the URL's
    // extension or the Content-Type can decide the attachment type; the two img. paths differ only
    // in whether their slashes are escaped.
    server.serveText("/media/wren.png", kPNG, "image/png");
    server.serveText("/media/picture", kPNG, "image/png");
    server.serveText("/media/photo.jpeg", kPNG, "image/png");
    server.serveText("/media/blob", kPNG, "application/octet-stream");
    // A 404 with an HTML body: the asset must fail rather than be saved as an attachment.
    server.serveStatus("/media/missing.png", 404, "<html>not here</html>", "text/html");
    server.serveText("/media/img.%2Fsub%2Fdir", kPNG, "image/png");
    server.serveText("/media/img./sub/dir", kPNG, "image/png");
    server.serveText("/l10n/en-only.json", R"({"en": {"title": "T-en", "subtitle": "S-en", "body": "B-en"}})",
                     "application/json");
    server.serveText("/l10n/title-only.json", R"({"en": {"title": "Only a title"}})", "application/json");
    server.serveText("/l10n/fr-only.json", R"({"fr": {"title": "T-fr"}})", "application/json");
    server.serveStatus("/l10n/missing.json", 404, "<html>not found</html>", "text/html");
    const std::string l10nOK = server.url("/l10n/en-only.json");

    // The defaults describe an untouched alert: the original texts, no attachment, a successful
    // edit and an empty stderr; each case overrides only what differs.
    struct Case {
        const char* name;
        ox::Dictionary extra;
        std::string language = "en";
        std::string title = "Title", subtitle = "Subtitle", body = "Body";
        std::string attachmentType = "";  // empty: no attachment
        std::string fileExtension = "";
        bool success = true;
        std::string errorLine = "";  // expected on stderr and in the crash reporter's log
    };
    // A case that expects a failed edit names the stderr prefix it must log; a case with an
    // attachment names its type and file extension.
    const std::vector<Case> cases = {
        {.name = "_lpn only", .extra = {{"_lpn", "lpn-7"}}},
        {.name = "no URLs", .extra = {{"notification_id", "n"}}},
        {.name = "localization only", .extra = {{"notification_id", "n"}, {"localization_url", l10nOK}},
         .title = "T-en", .subtitle = "S-en", .body = "B-en"},
        {.name = "asset only", .extra = {{"notification_id", "n"}, {"asset_url", server.url("/media/wren.png")}},
         .attachmentType = "public.png", .fileExtension = ".png"},
        {.name = "LP_URL stands in for asset_url", .extra = {{"notification_id", "n"}, {"LP_URL", server.url("/media/wren.png")}},
         .attachmentType = "public.png", .fileExtension = ".png"},
        {.name = "localization succeeds, asset 404",
         .extra = {{"notification_id", "n"}, {"localization_url", l10nOK}, {"asset_url", server.url("/media/missing.png")}},
         .success = false, .errorLine = "Failed to set asset: "},
        {.name = "localization 404 with a non-JSON body",
         .extra = {{"notification_id", "n"}, {"localization_url", server.url("/l10n/missing.json")},
                   {"asset_url", server.url("/media/wren.png")}},
         .success = false, .errorLine = "Failed to set localizations: "},
        {.name = "de falls back to en", .extra = {{"notification_id", "n"}, {"localization_url", l10nOK}},
         .language = "de", .title = "T-en", .subtitle = "S-en", .body = "B-en"},
        {.name = "neither language", .extra = {{"notification_id", "n"}, {"localization_url", server.url("/l10n/fr-only.json")}},
         .language = "de", .success = false, .errorLine = "Failed retrieve payload localizations"},
        {.name = "missing texts become empty",
         .extra = {{"notification_id", "n"}, {"localization_url", server.url("/l10n/title-only.json")}},
         .title = "Only a title", .subtitle = "", .body = ""},
        {.name = "extension from the MIME type",
         .extra = {{"notification_id", "n"}, {"asset_url", server.url("/media/picture")}},
         .attachmentType = "public.png", .fileExtension = ".png"},
        {.name = "the URL's extension wins over the MIME type",
         .extra = {{"notification_id", "n"}, {"asset_url", server.url("/media/photo.jpeg")}},
         .attachmentType = "public.jpeg", .fileExtension = ".jpeg"},
        {.name = "an escaped separator in the URL's extension gives way to the MIME type",
         .extra = {{"notification_id", "n"}, {"asset_url", server.url("/media/img.%2Fsub%2Fdir")}},
         .attachmentType = "public.png", .fileExtension = ".png"},
        {.name = "unsupported media type",
         .extra = {{"notification_id", "n"}, {"asset_url", server.url("/media/blob")}, {"localization_url", l10nOK}},
         .success = false, .errorLine = "Failed to set asset: "},
        {.name = "asset URL with a file scheme",
         .extra = {{"notification_id", "n"}, {"asset_url", "file://" + std::string(WRENFALL_EXAMPLES_DIR) + "/payloads/demo.json"}},
         .success = false, .errorLine = "Failed to set asset: "},
        {.name = "localization URL that is no URL", .extra = {{"notification_id", "n"}, {"localization_url", "not a url"}},
         .success = false, .errorLine = "Failed to set localizations: "},
        {.name = "asset URL that is no text", .extra = {{"notification_id", "n"}, {"asset_url", 17}},
         .success = false, .errorLine = "Failed to set asset: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no container and no recorded reports, so tmp files, spool records
        // and the two usage events belong to this case alone.
        fs::remove_all(container());
        {
            std::lock_guard guard(usageMutex);
            usageBodies.clear();
        }
        const ox::Dictionary payload = alertPayload(c.extra);
        // The language is passed explicitly, so run adds no default; the de cases exercise the
        // fallback to en.
        const Result r = runOne(payload, {"--language", c.language});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        const ox::Value& d = r.lines[0];
        EXPECT_EQ(str(d, "delivered_by"), "normal");
        EXPECT_EQ(str(d, "title"), c.title);
        EXPECT_EQ(str(d, "subtitle"), c.subtitle);
        EXPECT_EQ(str(d, "body"), c.body);
        EXPECT_EQ(*d.find("user_info"), ox::Value(payload));
        const auto& attachments = arr(d, "attachments");
        if (c.attachmentType.empty()) {
            EXPECT_TRUE(attachments.empty());
            // Without an attachment the content keeps its own category.
            EXPECT_EQ(str(d, "category_identifier"), "sighting");
        } else {
            ASSERT_EQ(attachments.size(), 1u);
            EXPECT_EQ(str(attachments[0], "type"), c.attachmentType);
            EXPECT_EQ(fs::path(str(attachments[0], "path")).extension(), c.fileExtension);
            // Attachments are written directly in the container's tmp, never in a subdirectory.
            EXPECT_EQ(fs::path(str(attachments[0], "path")).parent_path(), container() / "tmp");
            EXPECT_EQ(str(d, "category_identifier"), "best_attempt_category_identifier");
        }
        // Only the delivered attachment stays: a download whose rewrite was dropped is removed.
        std::set<std::string> kept;
        for (const auto& a : attachments) kept.insert(str(a, "path"));
        // tmp must hold exactly the delivered attachment paths, so a case whose edit failed must
        // leave it empty.
        EXPECT_EQ(tmpFiles(), kept);

        const auto events = usageEvents();
        ASSERT_EQ(events.size(), 2u);
        // The received event names the request by _lpn when the payload has one and by
        // notification_id otherwise, keeping the value's JSON type; every case carries one of the
        // two keys.
        EXPECT_EQ(*events[0].find("identifier"), payload.count("_lpn") ? payload.at("_lpn") : payload.at("notification_id"));
        EXPECT_EQ(events[1].find("is_successful")->boolValue(), c.success);
        bool processed = false;
        // The analytics spool must contain a processed record exactly when the edit succeeded.
        for (const auto& e : spool("analytics-events.jsonl")) processed |= str(e, "name") == "push_notification_processed";
        EXPECT_EQ(processed, c.success);

        if (c.errorLine.empty()) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        // A substring search, since the text after a prefix such as "Failed to set asset: " varies
        // with the cause.
        EXPECT_NE(r.err.find(c.errorLine), std::string::npos) << r.err;
        // The crash reporter gets the line and an error report grouped by level, file and line.
        bool logged = false, reported = false;
        for (const auto& entry : spool("crash-reporter.jsonl")) {
            if (str(entry, "type") == "log" && str(entry, "message").find(c.errorLine) != std::string::npos)
                logged = true;
            if (str(entry, "type") == "error") {
                EXPECT_EQ(str(entry, "domain"), "com.orrimax.Wrenfall.ERROR.WRFNotificationService");
                // value_or(0) turns a missing or non-integer code into a failure of this check.
                EXPECT_GT(entry.find("code")->intValue().value_or(0), 0);
                reported = true;
            }
        }
        EXPECT_TRUE(logged);
        EXPECT_TRUE(reported);
    }
}

// Without notification_id or _lpn the program makes no request at all, not even the received
// report, and the payload arrives untouched with its own category despite its asset_url.
TEST_F(WrenfallNotify, PayloadWithoutIdentifierIsDeliveredUnchangedWithoutEventsOrFetches) {
    server.serveText("/media/wren.png", kPNG, "image/png");
    const ox::Dictionary payload = alertPayload({{"asset_url", server.url("/media/wren.png")}});
    const Result r = runOne(payload);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(str(r.lines[0], "delivered_by"), "normal");
    EXPECT_EQ(str(r.lines[0], "title"), "Title");
    EXPECT_EQ(str(r.lines[0], "category_identifier"), "sighting");
    EXPECT_TRUE(arr(r.lines[0], "attachments").empty());
    // Nothing reached the server: the asset was never downloaded and no report was sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(r.err.find("Notification identifier is missing"), std::string::npos) << r.err;
}

// Budgets so short that the expiry notice delivers while the download, the
// localization fetch and the reports still run: the program must wind all of
// it down before it exits. A crash, a sanitizer report, a file written where
// the program was started or a dropped download left in tmp fails.
// WRENFALL_SHORT_BUDGET_RUNS sets the number of runs (a long soak).
TEST_F(WrenfallNotify, ShortBudgetsEndCleanlyWhileWorkIsInFlight) {
    using namespace std::chrono_literals;
    // The asset takes 40 ms and the localization 25 ms, so the shorter budgets expire while both
    // fetches are still running.
    server.serveDelayed("/media/slow.png", 40ms, kPNG, "image/png");
    server.serveDelayed("/l10n.json", 25ms, R"({"en": {"title": "T-en", "subtitle": "S-en", "body": "B-en"}})",
                        "application/json");
    // Each report is held 15 ms, so reports are still in flight when the expiry notice delivers.
    handleUsage([this](const httplib::Request&, httplib::Response& r) {
        server.pause(15ms);
        r.set_content("{}", "application/json");
    });
    const fs::path startedIn = dir.path() / "started-in";
    fs::create_directories(startedIn);
    // Starting the program in an empty directory lets each run detect any file written relative to
    // the working directory.
    workingDirectory = startedIn;
    const ox::Dictionary payload = alertPayload({{"notification_id", "short"},
                                                 {"asset_url", server.url("/media/slow.png")},
                                                 {"localization_url", server.url("/l10n.json")}});

    int count = 6;
    // Settings below 1, including text that atoi turns into 0, still give one run.
    if (const char* wanted = std::getenv("WRENFALL_SHORT_BUDGET_RUNS")) count = std::max(1, std::atoi(wanted));
    std::set<std::string> delivered;
    for (int i = 0; i < count; ++i) {
        // From 0.001 s to 0.2 s, evenly.
        const double budget = 0.001 + 0.199 * i / std::max(1, count - 1);
        SCOPED_TRACE("--expire-after " + std::to_string(budget));
        // This --expire-after follows the standard --expire-after 20 on the command line.
        const Result r = runOne(payload, {"--expire-after", std::to_string(budget)});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(startedIn));
        // delivered accumulates across runs because the container is kept, so earlier attachments
        // stay in tmp and must still be all that tmp holds.
        for (const auto& a : arr(r.lines[0], "attachments")) delivered.insert(str(a, "path"));
        EXPECT_EQ(tmpFiles(), delivered);
    }
}

// The first request's asset takes 1.5 s against a 1 s budget, so it must be delivered once, by the
// expiry path, with its original content and no attachment; the stderr check guards against a
// second delivery of the same request.
TEST_F(WrenfallNotify, ExpiryDeliversOnceWhileTasksRunAndNothingIsDeliveredAgain) {
    server.serveDelayed("/media/slow.png", std::chrono::milliseconds(1500), kPNG, "image/png");
    // The second request's document is held back until the first request's
    // late "edited" event has arrived, so the program is still running when
    // the first request's normal path ends.
    server.handle("/l10n/after-first.json", [this](const httplib::Request&, httplib::Response& response) {
        // Blocks this server thread until the first request's edited event is recorded, or until
        // 10 s have passed.
        waitForUsageEvent("push_notification_edited", "first");
        response.set_content(R"({"en": {"title": "second"}})", "application/json");
    });
    const std::string first = ox::JSONSerialization::dataWithJSONObject(
                                  alertPayload({{"notification_id", "first"}, {"asset_url", server.url("/media/slow.png")}}))
                                  .value();
    const std::string second =
        ox::JSONSerialization::dataWithJSONObject(
            alertPayload({{"notification_id", "second"}, {"localization_url", server.url("/l10n/after-first.json")}}))
            .value();
    // The 1 s budget is appended after the standard 20 s one.
    const Result r = run({first, second}, {"--expire-after", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    const ox::Value& d = r.lines[0];
    EXPECT_EQ(str(d, "delivered_by"), "expiry");
    EXPECT_EQ(str(d, "title"), "Title");
    EXPECT_EQ(str(d, "category_identifier"), "sighting");
    EXPECT_TRUE(arr(d, "attachments").empty());
    EXPECT_EQ(r.err.find("deliveries of one request"), std::string::npos) << r.err;
}

// Delivery waits for the "edited" report however the gateway answers; only a
// transport failure is a failed report, and it is logged, not fatal.
TEST_F(WrenfallNotify, GatewayAnswers) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> extra;
        bool reportFails;
    };
    // Cases run in order on one fixture, so the slow handler installed by the second case is still
    // in place for the third, whose gateway points elsewhere.
    const std::vector<Case> cases = {
        {"status 500 counts as success",
         [this] { handleUsage([](auto&, httplib::Response& r) { r.status = 500; r.set_content("oops", "text/plain"); }); },
         {}, false},
        {"slow gateway",
         [this] { handleUsage([this](auto&, httplib::Response& r) { server.pause(std::chrono::milliseconds(400)); r.set_content("{}", "application/json"); }); },
         {}, false},
        {"unreachable gateway", [] {}, {"--gateway", "http://127.0.0.1:1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Installs this case's /usage handler before the run; the unreachable case installs
        // nothing.
        c.setUp();
        const Result r = runOne(alertPayload({{"notification_id", "n"}}), c.extra);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(str(r.lines[0], "delivered_by"), "normal");
        // Both failure lines appear only for the transport failure; a 500 or a slow answer still
        // counts as a sent report.
        EXPECT_EQ(r.err.find("Failed to send received event with error: ") != std::string::npos, c.reportFails) << r.err;
        EXPECT_EQ(r.err.find("Failed to send edited event with error: ") != std::string::npos, c.reportFails) << r.err;
    }
}

// The sample bundle reports to no gateway, and says so only when asked; "none"
// turns off the gateway a bundle names; a gateway the transport rules refuse
// is a usage mistake found before any request runs.
TEST_F(WrenfallNotify, UsageReportingOff) {
    const std::string good = ox::JSONSerialization::dataWithJSONObject(alertPayload({{"notification_id", "n"}})).value();
    const std::string bundle = std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle";
    // No --gateway here, so the bundle decides where reports go, and the sample bundle names none.
    const std::vector<std::string> sample{"--json", "--bundle", bundle, "--container", container().string()};
    // standardOptions is false, so only sample's flags are passed: no --gateway and no --language.
    Result r = run({good}, sample, {}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines.size(), 1u) << r.out;
    std::vector<std::string> info = sample;
    info.insert(info.end(), {"--log-level", "info"});
    r = run({good}, info, {}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string off = "gateway: none: usage reporting is off\n";
    ASSERT_NE(r.err.find(off), std::string::npos) << r.err;
    // find equal to rfind means the notice appears exactly once.
    EXPECT_EQ(r.err.find(off), r.err.rfind(off)) << r.err;
    EXPECT_EQ(r.err.find("Failed to send"), std::string::npos) << r.err;

    r = runOne(alertPayload({{"notification_id", "n"}}), {"--gateway", "none"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(usageEvents().empty());

    // Each refused gateway is a usage error with status 2 and nothing on stdout; no request is
    // made for any of them.
    for (const char* refused : {"ftp://x", "http://usage.example", "usage.example"}) {
        SCOPED_TRACE(refused);
        r = runOne(alertPayload({{"notification_id", "n"}}), {"--gateway", refused});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string("--gateway ") + refused + ": Usage gateway is not usable"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(server.requests().empty());
}

// Short options as getopt takes them: -V for --version, flags bundled.
TEST_F(WrenfallNotify, ShortOptionsAndVersion) {
    // rfind(prefix, 0) == 0 is a prefix test: the version text must start with the program name.
    const Result version = run({}, {"--version"}, {}, false);
    ASSERT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("wrenfall-notify ", 0), 0u) << version.out;
    EXPECT_EQ(run({}, {"-V"}, {}, false).out, version.out);
    // -vV bundles -v with -V and must print the same version text.
    EXPECT_EQ(run({}, {"-vV"}, {}, false).out, version.out);
    // -h after -v still prints help and exits 0; the help must describe --spool-limit.
    const Result help = run({}, {"-vh"}, {}, false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--spool-limit BYTES"), std::string::npos) << help.out;
    // An unknown letter inside a bundle is named in the error, with status 2.
    const Result bad = run({}, {"-vx"}, {}, false);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown option -x"), std::string::npos) << bad.err;
}

// Each case is a separate run: input that cannot be read or parsed exits 1, a command-line mistake
// exits 2, and no case writes anything to stdout.
TEST_F(WrenfallNotify, UnusableInputAndUsageMistakes) {
    fs::create_directories(dir.path() / "a-directory");
    // A payload the program would otherwise accept, so only the listed option can cause the
    // refusal.
    const std::string good = R"({"notification_id": "n"})";
    struct Case {
        const char* name;
        std::vector<std::string> payloads;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Spool limits of 4095 and 67108865 are refused, one below 4096 and one above 67108864, and so
    // are values with a unit or a sign.
    const std::vector<Case> cases = {
        {"invalid JSON", {"{\"aps\": "}, {}, 1, "invalid JSON"},
        {"array root", {"[1, 2]"}, {}, 1, "not a JSON object"},
        {"text root", {"\"hello\""}, {}, 1, "not a JSON object"},
        {"empty file", {""}, {}, 1, "invalid JSON"},
        {"payload over 256 KB", {R"({"notification_id": "n", "pad": ")" + std::string(256 * 1024, 'x') + "\"}"}, {}, 1,
         "larger than 262144 bytes"},
        {"missing file", {}, {(dir.path() / "nope.json").string()}, 1, "nope.json"},
        {"a directory", {}, {(dir.path() / "a-directory").string()}, 1, "a-directory"},
        {"no request", {}, {}, 2, "no request file"},
        {"unknown option", {good}, {"--frobnicate"}, 2, "unknown option --frobnicate"},
        {"expire-after is no number", {good}, {"--expire-after", "soon"}, 2, "--expire-after"},
        {"expire-after is zero", {good}, {"--expire-after", "0"}, 2, "--expire-after"},
        {"option without value", {}, {"--language"}, 2, "--language needs a value"},
        {"bundle is no directory", {good}, {"--bundle", (dir.path() / "nope").string()}, 2, "is not a directory"},
        {"appearance is neither light nor dark", {good}, {"--appearance", "purple"}, 2, "light or dark"},
        {"preview without a file name", {good}, {"--preview="}, 2, "--preview needs a file name"},
        {"unknown log level", {good}, {"--log-level", "loud"}, 2, "--log-level is debug, info, warning or error"},
        {"log level in capitals", {good}, {"--log-level=DEBUG"}, 2, "--log-level is"},
        {"unknown log format", {good}, {"--log-format", "xml"}, 2, "--log-format is text or json"},
        {"verbose with a value", {good}, {"--verbose=2"}, 2, "--verbose takes no value"},
        {"spool limit below a few records", {good}, {"--spool-limit", "4095"}, 2, "--spool-limit needs"},
        {"spool limit above what a reader takes", {good}, {"--spool-limit", "67108865"}, 2, "--spool-limit needs"},
        {"spool limit with a unit", {good}, {"--spool-limit", "1M"}, 2, "--spool-limit needs"},
        {"negative spool limit", {good}, {"--spool-limit", "-8192"}, 2, "--spool-limit needs"},
    };
    // Payload files follow c.args on the command line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.payloads, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Nothing was processed for any of them.
    EXPECT_TRUE(server.requests().empty());
}

// Requests run one at a time: an unusable one is reported, the others are
// still delivered in their order, and the exit status says something failed.
TEST_F(WrenfallNotify, UnusableRequestsAmongGoodOnesAreReportedAndTheRestDelivered) {
    // Each payload's notification_id doubles as a label for checking delivery order.
    auto titled = [](const std::string& title) {
        return ox::JSONSerialization::dataWithJSONObject(alertPayload({{"notification_id", title}})).value();
    };
    const fs::path missing = dir.path() / "nope.json";
    // extra precedes the payload files, so the missing file is the first argument, followed by two
    // good payloads around an array root and a truncated object.
    const Result r = run({titled("first"), "[]", "{\"aps\": ", titled("second")}, {missing.string()});
    // Status 1 says some request failed even though two were delivered.
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(r.lines.size(), 2u) << r.out;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(str(*r.lines[i].find("user_info"), "notification_id"), i == 0 ? "first" : "second");
        EXPECT_EQ(str(r.lines[i], "delivered_by"), "normal");
    }
    EXPECT_NE(r.err.find(missing.string() + ": cannot read: No such file or directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("_1.json: the payload is not a JSON object"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("_2.json: invalid JSON"), std::string::npos) << r.err;
    // Exactly three stderr lines: one per unusable request and nothing else.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

// A container the extension cannot write to is refused before any request
// runs, with the reason, instead of the first report aborting the process.
TEST_F(WrenfallNotify, UnusableContainerIsRefusedBeforeAnythingRuns) {
    // Each path is a different unusable container: a plain file, a link to itself, a directory
    // without write permission, one owned by another user, and one whose tmp links to a directory
    // outside.
    const fs::path file = dir.path() / "a-file", loop = dir.path() / "loop", readOnly = dir.path() / "read-only",
                   foreign = dir.path() / "foreign";
    spit(file, "x");
    fs::create_symlink(loop, loop);
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directories(foreign);
    const fs::path linkedTmp = dir.path() / "linked-tmp", outside = dir.path() / "outside";
    fs::create_directories(linkedTmp);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, linkedTmp / "tmp");
    // Root ignores permission bits, so the read-only case applies only to other users and the
    // ownership case only to root, which can hand the directory to another user.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        std::optional<fs::path> container;  // absent: the default under $HOME
        std::string reason;
        bool applies = true;
    };
    const std::vector<Case> cases = {
        {"a regular file", file, "Not a directory"},
        {"a symbolic-link loop", loop, "Too many levels of symbolic links"},
        {"read-only", readOnly, "Permission denied", !root},
        {"owned by another user", foreign, "belongs to another user", root},
        {"tmp links out of it", linkedTmp, "Too many levels of symbolic links"},
        {"the default under HOME=/proc", std::nullopt, "/proc/.local/share/wrenfall"},
    };
    const std::string good = R"({"notification_id": "n", "localization_url": ")" + server.url("/l10n.json") + "\"}";
    for (const Case& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.name);
        // Cases without a container path pass no --container and replace the child's whole
        // environment with just HOME=/proc and PATH, so the default location under HOME is used.
        withContainer = c.container.has_value();
        environment.clear();
        if (!c.container) environment = {"HOME=/proc", "PATH=/usr/bin:/bin"};
        const Result r = c.container ? run({good}, {"--container", c.container->string()}) : run({good});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string expected =
            "wrenfall-notify: cannot use container " + (c.container ? c.container->string() : std::string("/proc"));
        // The message must open stderr, naming the container given or the HOME used.
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Write permission is restored so the temporary directory can be removed afterwards.
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_TRUE(server.requests().empty());
    // Nothing was written through the linked tmp into the directory outside.
    EXPECT_TRUE(fs::is_empty(outside));
}

// A relative --container is taken from where the program starts; the
// attachment is written there and named by an absolute path.
TEST_F(WrenfallNotify, RelativeContainerPathsResolveAgainstTheWorkingDirectory) {
    server.serveText("/media/wren.png", kPNG, "image/png");
    // The program starts in the temporary directory and only the relative --container is passed.
    workingDirectory = dir.path();
    withContainer = false;
    const Result r = runOne(alertPayload({{"notification_id", "n"}, {"asset_url", server.url("/media/wren.png")}}),
                            {"--container", "relative/container"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    const auto& attachments = arr(r.lines[0], "attachments");
    ASSERT_EQ(attachments.size(), 1u) << r.err;
    const fs::path path = str(attachments[0], "path");
    // The attachment path is absolute and lies under the working directory's
    // relative/container/tmp.
    EXPECT_EQ(path.parent_path(), dir.path() / "relative" / "container" / "tmp");
    EXPECT_EQ(slurp(path), kPNG);
}

// The local-testing limit itself is usable, from a file and from standard input.
TEST_F(WrenfallNotify, PayloadsUpToTheLimitAreAccepted) {
    const std::string prefix = R"({"notification_id": "n", "pad": ")", suffix = "\"}";
    // The padding fills the payload to exactly 262144 bytes.
    const std::string payload = prefix + std::string(256 * 1024 - prefix.size() - suffix.size(), 'x') + suffix;
    ASSERT_EQ(payload.size(), 256u * 1024);
    for (bool viaStdin : {false, true}) {
        SCOPED_TRACE(viaStdin ? "standard input" : "file");
        // "-" reads the request from standard input, fed from the stdin file.
        const Result r = viaStdin ? run({}, {"-"}, payload) : run({payload});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(str(*r.lines[0].find("user_info"), "pad").size(), payload.size() - prefix.size() - suffix.size());
    }
    // One trailing space makes 262145 bytes, which is refused with status 1.
    const Result over = run({}, {"-"}, payload + " ");
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("larger than 262144 bytes"), std::string::npos) << over.err;
}

TEST_F(WrenfallNotify, ReadsAPayloadFromStandardInput) {
    // The numeric _lpn identifies the request, so both usage events are sent.
    const Result r = run({}, {"-"}, R"({"aps": {"alert": {"title": "from stdin"}}, "_lpn": 5})");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(str(r.lines[0], "input"), "-");
    EXPECT_EQ(str(r.lines[0], "title"), "from stdin");
    EXPECT_EQ(usageEvents().size(), 2u);
}

TEST_F(WrenfallNotify, ReadableTextNamesEveryField) {
    server.serveText("/media/wren.png", kPNG, "image/png");
    const std::string payload = R"({"aps": {"alert": {"title": "Hello"}}, "notification_id": "n", "asset_url": ")" +
                                server.url("/media/wren.png") + "\"}";
    // Without --json stdout is the readable form, so lines stays empty and the checks search the
    // text.
    const Result r = run({payload},
                         {"--bundle", std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle", "--container",
                          container().string(), "--gateway", gateway(), "--language", "en"},
                         {}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* expected : {"delivered by the normal path", "title:       Hello", "subtitle:", "body:",
                                 "category:    best_attempt_category_identifier", "user info:   {",
                                 "attachment:  push_content  ", "public.png  67 bytes"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

// One request writes the name given; two requests write names numbered from it, one-1.png and
// one-2.png, and nothing else appears in the directory.
TEST_F(WrenfallNotify, PreviewDrawsEachDeliveredRequestIntoItsOwnPNG) {
    const std::string payload = R"({"aps": {"alert": {"title": "Hello", "body": "Body"}}})";
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        std::size_t requests;
        std::vector<std::string> files;
    } cases[] = {{1, {"one.png"}}, {2, {"one-1.png", "one-2.png"}}};
    for (const Case& c : cases) {
        const fs::path out = dir.path() / ("previews" + std::to_string(c.requests));
        fs::create_directories(out);
        const Result r = run(std::vector<std::string>(c.requests, payload),
                             {"--preview", (out / "one.png").string(), "--appearance", "dark"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::set<std::string> written;
        // Every file found must start with the PNG signature.
        for (const auto& entry : fs::directory_iterator(out)) {
            written.insert(entry.path().filename().string());
            EXPECT_EQ(slurp(entry.path()).substr(0, 8), signature) << entry.path();
        }
        EXPECT_EQ(written, std::set<std::string>(c.files.begin(), c.files.end()));
    }
    // A preview that cannot be written is a failure of the run, after the delivery was printed.
    const Result r = run({payload}, {"--preview", (dir.path() / "missing" / "p.png").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_NE(r.err.find("--preview: cannot write"), std::string::npos) << r.err;
}

// "-" is standard output, which then holds the image alone; a name that does
// not end in .png is a mistake, not a PNG under another name.
TEST_F(WrenfallNotify, PreviewToStandardOutputAndOnlyToPNGNames) {
    const std::string payload = R"({"aps": {"alert": {"title": "Hello", "body": "Body"}}})";
    // Relative preview names land in the temporary directory.
    workingDirectory = dir.path();
    // Standard output holds no JSON lines here, so the options are spelled out.
    Result r = run({payload},
                   {"--bundle", std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle", "--container",
                    container().string(), "--language", "en", "--preview", "-"},
                   {}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The readable text is not printed alongside the image.
    EXPECT_EQ(r.out.find("Hello"), std::string::npos);
    // "-" must not become a file named -.
    EXPECT_FALSE(fs::exists(dir.path() / "-"));
    // The .png check ignores case: upper.PNG is accepted and written.
    EXPECT_EQ(run({payload}, {"--preview", "upper.PNG"}).status, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "upper.PNG"));
    struct Case {
        std::vector<std::string> payloads, args;
        std::string message;
    };
    // A .jpg name and a bare png without a dot are refused, and standard output cannot take two
    // previews.
    const Case cases[] = {
        {{payload}, {"--preview", "x.jpg"}, "give a name ending in .png"},
        {{payload}, {"--preview", "png"}, "give a name ending in .png"},
        {{payload, payload}, {"--preview", "-"}, "give one request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        r = run(c.payloads, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The refused name was never written.
    EXPECT_FALSE(fs::exists(dir.path() / "x.jpg"));
}

// The graphics stack is the preview's alone: the dynamic loader's own account
// (LD_DEBUG=files names every object it maps) shows none of it in a run
// without --preview, and the module with it in a run that asks for one.
TEST_F(WrenfallNotify, GraphicsLibrariesAreLoadedOnlyForAPreview) {
    const std::string payload = R"({"aps": {"alert": {"title": "Hello", "body": "Body"}}})";
    const char* graphics[] = {"libpango", "libcairo", "libgdk_pixbuf", "libfontconfig", "libX11"};
    // The child gets this process's environment plus LD_DEBUG=files, which makes the dynamic
    // loader report each object it loads on stderr.
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.emplace_back("LD_DEBUG=files");

    const Result plain = run({payload});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // A libox_ entry shows the loader trace reached stderr, so the absence of the graphics
    // libraries below means something.
    ASSERT_NE(plain.err.find("file=libox_"), std::string::npos) << "no loader trace:\n" << plain.err;
    for (const char* library : graphics) EXPECT_EQ(plain.err.find(library), std::string::npos) << library;
    EXPECT_EQ(plain.err.find("wrenfall-preview.so"), std::string::npos);

    const fs::path out = dir.path() / "loaded.png";
    const Result drawn = run({payload}, {"--preview", out.string()});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(fs::exists(out));
    // With --preview the preview module and two of the graphics libraries must appear in the
    // trace.
    for (const char* library : {"wrenfall-preview.so", "libpango", "libcairo"})
        EXPECT_NE(drawn.err.find(library), std::string::npos) << library;
}

// Remote texts reach the readable output with their control characters shown,
// so a server cannot move the cursor, recolour the terminal or fake a line.
TEST_F(WrenfallNotify, ReadableTextShowsControlCharactersInsteadOfSendingThem) {
    // The title carries an escape sequence and a newline followed by a forged field line; the
    // subtitle a C1 control, a carriage return and a bell; the body a tab, a backslash, DEL, and
    // bidirectional and line-separator characters.
    server.serveText("/l10n.json",
                     R"({"en": {"title": "\u001b[31mred\nbody:        forged", "subtitle": "\u009b2J\r\u0007",
                                "body": "tab\there \\ back\u007f a\u202egnp.exe\u2066x\u2069\u2028y\u2029\u200e\u200f\u061c\u202a"}})",
                     "application/json");
    const std::string payload = R"({"notification_id": "n", "localization_url": ")" + server.url("/l10n.json") + "\"}";
    const Result r = run({payload},
                         {"--bundle", std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle", "--container",
                          container().string(), "--gateway", gateway(), "--language", "en"},
                         {}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        const char* line;
    };
    for (const Case& c : std::vector<Case>{{R"(  title:       \x1b[31mred\nbody:        forged)" "\n"},
                                           {R"(  subtitle:    \u009b2J\r\x07)" "\n"},
                                           {R"(  body:        tab\there \\ back\x7f a\u202egnp.exe\u2066x\u2069\u2028y\u2029\u200e\u200f\u061c\u202a)" "\n"}})
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << "\n" << r.out;
    // None of the raw control bytes may reach stdout.
    for (char control : {'\x1b', '\r', '\t', '\x07', '\x7f'})
        EXPECT_EQ(r.out.find(control), std::string::npos) << int(control);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
    // Nor may the invisible formatting characters in raw form.
    for (const char* invisible : {"\u202e", "\u2066", "\u2069", "\u2028", "\u2029", "\u061c"})
        EXPECT_EQ(r.out.find(invisible), std::string::npos) << r.out;
}

// A bundle's strings table of 600 bytes once took 3.8 GB before anything was shown.
TEST_F(WrenfallNotify, AStringsTableExpandingBeyondTheLimitIsRefusedAndTheRequestStillRuns) {
    // A copy of the sample bundle whose English strings table is replaced by the test library's
    // expanding property list.
    const fs::path bundle = dir.path() / "Bomb.bundle";
    fs::copy(fs::path(WRENFALL_EXAMPLES_DIR) / "WrenfallNotify.bundle", bundle, fs::copy_options::recursive);
    const auto bomb = ox::testing::propertyListBomb();
    std::ofstream(bundle / "en.lproj" / "Localizable.strings", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
    server.serveText("/l10n.json", R"({"en": {"title": "T", "subtitle": "S", "body": "B"}})", "application/json");
    server.serveText("/media/wren.png", kPNG, "image/png");
    // The strings table is read for the action of a notification with an attachment.
    const std::string payload = R"({"notification_id": "n", "localization_url": ")" + server.url("/l10n.json") +
                                R"(", "asset_url": ")" + server.url("/media/wren.png") + "\"}";
    const Result r = run({payload},
                         {"--json", "--bundle", bundle.string(), "--container", container().string(), "--gateway",
                          gateway(), "--language", "en"},
                         {}, false);
    // The run still succeeds and delivers the fetched title.
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(str(r.lines[0], "title"), "T") << r.out;
}

TEST_F(WrenfallNotify, DemoShowsTheLocalizedNotificationAndTheEventsItsSinkReceived) {
    // --demo needs no payload file or gateway; with --json its first line is the delivery and the
    // next two the gateway requests the demo's own sink received.
    const Result r = run({}, {"--demo", "--json", "--language", "de", "--container", container().string()}, {}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    const ox::Value& d = r.lines[0];
    EXPECT_EQ(str(d, "delivered_by"), "normal");
    EXPECT_NE(str(d, "title").find("Zaunk"), std::string::npos) << str(d, "title");
    EXPECT_EQ(str(d, "category_identifier"), "best_attempt_category_identifier");
    ASSERT_EQ(arr(d, "attachments").size(), 1u);
    EXPECT_EQ(str(arr(d, "attachments")[0], "type"), "public.png");
    const std::string events[] = {"push_notification_received", "push_notification_edited"};
    for (int i = 0; i < 2; ++i) {
        const ox::Value* request = r.lines[1 + i].find("gateway_request");
        ASSERT_TRUE(request);
        EXPECT_EQ(str(*request, "path"), "/usage");
        EXPECT_EQ(str(*request->find("body"), "event"), events[i]);
        EXPECT_EQ(str(*request->find("body"), "identifier"), "demo-0001");
    }
    // The demo's edited event reports a successful edit.
    EXPECT_EQ(r.lines[2].find("gateway_request")->find("body")->find("is_successful")->boolValue(), true);
}

// The program finds its sample bundle from where it is, not from where it was built.
TEST_F(WrenfallNotify, FindsTheSampleBundleBesideItselfAndSaysWhenItIsMissing) {
    // Cleared so the test's own environment, which the child inherits, cannot choose the bundle.
    ASSERT_EQ(unsetenv("OX_MAIN_BUNDLE"), 0);
    // installed mimics an install tree with bin, lib and share/wrenfall; alone holds only the
    // binary, with no share beside it.
    const fs::path installed = dir.path() / "prefix", alone = dir.path() / "alone";
    fs::create_directories(installed / "bin");
    fs::create_directories(installed / "share");
    fs::create_directories(alone);
    fs::create_directory_symlink(fs::path(WRENFALL_EXAMPLES_DIR), installed / "share" / "wrenfall");
    fs::copy_file(WRENFALL_NOTIFY_PATH, installed / "bin" / "wrenfall-notify");
    fs::copy_file(WRENFALL_NOTIFY_PATH, alone / "wrenfall-notify");
    // The program looks for its libraries in ../lib, as installed.
    const fs::path libraries = fs::canonical(fs::path(WRENFALL_NOTIFY_PATH).parent_path() / ".." / "lib");
    fs::create_directory_symlink(libraries, installed / "lib");
    // The copy in alone looks in the temporary directory's lib, so it still finds its libraries
    // and fails only for want of a bundle.
    fs::create_directory_symlink(libraries, dir.path() / "lib");
    const std::vector<std::string> options{"--json", "--container", container().string(), "--gateway", gateway(),
                                           "--language", "de"};
    const std::string payload = R"({"aps": {"alert": {"title": "x"}}, "_lpn": 5})";

    program = installed / "bin" / "wrenfall-notify";
    Result r = run({payload}, options, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;

    program = alone / "wrenfall-notify";
    r = run({payload}, options, {}, false);
    // Without a bundle beside it the run exits 1 and prints nothing on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no application bundle"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    r = run({}, {"--demo"}, {}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no application bundle"), std::string::npos) << r.err;

    // Given a bundle, the copy works without the sample next to it.
    std::vector<std::string> withBundle = options;
    withBundle.insert(withBundle.end(), {"--bundle", std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle"});
    r = run({payload}, withBundle, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;

    // The child inherits this setting because the fixture's environment list is empty; a variable
    // naming a missing path must be reported by name.
    ASSERT_EQ(setenv("OX_MAIN_BUNDLE", (dir.path() / "nowhere").c_str(), 1), 0);
    r = run({payload}, options, {}, false);
    unsetenv("OX_MAIN_BUNDLE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("OX_MAIN_BUNDLE"), std::string::npos) << r.err;
}

// Which log lines reach standard error is the user's choice; standard output
// and the error lines read the same whatever it is.
TEST_F(WrenfallNotify, LogLevelsChooseWhatStandardErrorShows) {
    server.serveText("/media/wren.png", kPNG, "image/png");
    server.serveText("/l10n.json", R"({"en": {"title": "T-en"}})", "application/json");
    // The identifier carries an escape sequence a terminal would act on; the unreachable
    // gateway makes error lines to compare.
    const ox::Dictionary payload = alertPayload({{"notification_id", "n\x1b[2J-log"},
                                                 {"asset_url", server.url("/media/wren.png")},
                                                 {"localization_url", server.url("/l10n.json")}});
    const std::string unreachable = "http://127.0.0.1:1";
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool settings, steps;
    };
    // settings says whether configuration lines appear, steps whether per-task started and
    // finished lines do: both at debug, only settings at info, neither at warning or by default,
    // and a later --log-level error overrides -v.
    const std::vector<Case> cases = {
        {"default", {}, false, false},
        {"-v", {"-v"}, true, true},
        {"--log-level=debug", {"--log-level=debug"}, true, true},
        {"info", {"--log-level", "info"}, true, false},
        {"warning", {"--log-level", "warning"}, false, false},
        {"the last choice wins", {"-v", "--log-level", "error"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra = c.extra;
        extra.insert(extra.end(), {"--gateway", unreachable});
        const Result r = runOne(payload, extra);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        EXPECT_EQ(str(r.lines[0], "title"), "T-en");
        EXPECT_EQ(arr(r.lines[0], "attachments").size(), 1u);
        auto has = [&](const std::string& text) { return r.err.find(text) != std::string::npos; };
        // Error lines appear at every level, so even the default shows the category prefix and the
        // failed report.
        EXPECT_TRUE(has("wrenfall-notify: [WrenfallNotificationService WRFNotificationService:")) << r.err;
        EXPECT_TRUE(has("] Failed to send received event with error: ")) << r.err;
        // No raw escape byte reaches stderr, whatever the level.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;

        const std::string bundle = std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle";
        // Each configuration line stands alone and ends in a newline; the 20 s budget comes from
        // the standard options and the 1048576-byte spool limit from the defaults.
        for (const std::string& setting :
             {"bundle: " + bundle, "container: " + container().string(), "gateway: " + unreachable,
              std::string("languages: en; the bundle's choice: en"), std::string("time budget: 20 s per request"),
              std::string("spool limit: 1048576 bytes")})
            EXPECT_EQ(has("] " + setting + "\n"), c.settings) << setting << "\n" << r.err;
        EXPECT_EQ(has("n\\x1b[2J-log: joined (content rewritten, attachment added)"), c.settings) << r.err;
        EXPECT_EQ(has(": delivered by the normal path after "), c.settings) << r.err;
        for (const std::string task : {"received-event", "attachment", "localization"}) {
            // The backslash is doubled and the bracket escaped so the regex matches the literal
            // n\x1b[2J-log text; the duration has exactly one decimal place.
            const std::regex finished("n\\\\x1b\\[2J-log: task " + task + " finished in [0-9]+\\.[0-9] ms\n");
            EXPECT_EQ(has("n\\x1b[2J-log: task " + task + " started\n"), c.steps) << task << "\n" << r.err;
            EXPECT_EQ(std::regex_search(r.err, finished), c.steps) << task << "\n" << r.err;
        }
        if (c.steps) {
            // The steps come in the order they happen.
            const auto position = [&](const std::string& text) { return r.err.find(text); };
            // Settings are logged before any task starts, the join follows the last fetch, and
            // delivery follows the join.
            EXPECT_LT(position("] container: "), position("task attachment started"));
            EXPECT_LT(position("task attachment started"), position("task attachment finished"));
            EXPECT_LT(position("task localization finished"), position(": joined ("));
            EXPECT_LT(position(": joined ("), position(": delivered by the normal path"));
        }
    }
}

TEST_F(WrenfallNotify, JSONLogLinesAreObjectsWithEveryField) {
    server.serveText("/l10n.json", R"({"en": {"title": "T-en"}})", "application/json");
    const Result r = runOne(alertPayload({{"notification_id", "n-json"}, {"localization_url", server.url("/l10n.json")}}),
                            {"-v", "--log-format", "json", "--gateway", "http://127.0.0.1:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    std::set<std::string> levels;
    std::vector<std::string> messages;
    // Every stderr line must parse as an object with a timestamp, category, file, positive line
    // number, level and message.
    for (const ox::Value& line : parseLines(r.err)) {
        ASSERT_TRUE(line.dictionary()) << r.err;
        EXPECT_TRUE(std::regex_match(str(line, "time"), time)) << str(line, "time");
        EXPECT_FALSE(str(line, "category").empty());
        EXPECT_FALSE(str(line, "file").empty());
        ASSERT_TRUE(line.find("line") && line.find("line")->intValue()) << line.description();
        EXPECT_GT(*line.find("line")->intValue(), 0);
        levels.insert(str(line, "level"));
        messages.push_back(str(line, "message"));
    }
    // -v gives debug and info lines and the unreachable gateway an error line; no warning is
    // expected.
    EXPECT_EQ(levels, (std::set<std::string>{"debug", "info", "error"})) << r.err;
    // Every line of the text form is there, as a whole JSON object.
    const auto count = static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n'));
    EXPECT_EQ(messages.size(), count) << r.err;
    auto anyStartsWith = [&](const std::string& prefix) {
        return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(anyStartsWith("Failed to send received event with error: ")) << r.err;
    EXPECT_TRUE(anyStartsWith("Notification n-json: task localization finished in ")) << r.err;
    EXPECT_TRUE(anyStartsWith("container: " + container().string())) << r.err;

    // The program's own messages follow the format too.
    const fs::path missing = dir.path() / "nope.json";
    // A file that cannot be read is reported by the program itself, in JSON format, as its single
    // stderr line.
    const Result unusable = run({}, {"--log-format", "json", missing.string()});
    EXPECT_EQ(unusable.status, 1);
    const auto lines = parseLines(unusable.err);
    ASSERT_EQ(lines.size(), 1u) << unusable.err;
    EXPECT_EQ(str(lines[0], "level"), "error");
    EXPECT_EQ(str(lines[0], "category"), "wrenfall-notify");
    EXPECT_EQ(str(lines[0], "message"), missing.string() + ": cannot read: No such file or directory");
}

TEST_F(WrenfallNotify, TheLogSaysWhenTheExpiryNoticeDelivers) {
    server.serveDelayed("/media/slow.png", std::chrono::milliseconds(1500), kPNG, "image/png");
    // A 0.2 s budget against a 1.5 s download forces the expiry path, whose messages are logged at
    // info.
    const Result r = runOne(alertPayload({{"notification_id", "late"}, {"asset_url", server.url("/media/slow.png")}}),
                            {"--expire-after", "0.2", "--log-level", "info"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(str(r.lines[0], "delivered_by"), "expiry");
    const auto ranOut = r.err.find(": time granted ran out; sending the expiry notice");
    const auto delivered = r.err.find(": delivered by the expiry path after ");
    EXPECT_NE(ranOut, std::string::npos) << r.err;
    EXPECT_NE(delivered, std::string::npos) << r.err;
    // The notice is logged before the delivery it causes.
    EXPECT_LT(ranOut, delivered) << r.err;
}

// Delivered attachments are left for the phone to show; a day later nothing
// names them any more, and they are cleared when the extension starts.
TEST_F(WrenfallNotify, AttachmentsOlderThanADayAreClearedAtStart) {
    const fs::path tmp = container() / "tmp", outside = dir.path() / "outside.png";
    fs::create_directories(tmp / "other");
    spit(outside, kPNG);
    const auto now = fs::file_time_type::clock::now();
    struct File {
        fs::path path;
        std::chrono::hours age;
        bool cleared;
    };
    // Only UUID-named files directly in tmp, with a single extension or none, older than 24 hours,
    // are cleared: 25 hours and 30 days go, 23 hours stays, and a non-UUID name, a double
    // extension or a file in a subdirectory stays at any age.
    const std::vector<File> files = {
        {tmp / "0F1C2A44-8B86-4011-B42D-00C04FC964FF.png", std::chrono::hours(25), true},
        {tmp / "6f9619ff-8b86-4011-b42d-00c04fc964ff", std::chrono::hours(24 * 30), true},
        {tmp / "1A2B3C4D-8B86-4011-B42D-00C04FC964FF.jpg", std::chrono::hours(23), false},  // may still show
        {tmp / "notes.txt", std::chrono::hours(48), false},  // not an attachment's name
        {tmp / "2A2B3C4D-8B86-4011-B42D-00C04FC964FF.tar.gz", std::chrono::hours(48), false},
        {tmp / "other" / "3A2B3C4D-8B86-4011-B42D-00C04FC964FF.png", std::chrono::hours(48), false},
    };
    for (const File& f : files) {
        spit(f.path, kPNG);
        // Ages are set through the modification time, counted back from now.
        fs::last_write_time(f.path, now - f.age);
    }
    const fs::path link = tmp / "4A2B3C4D-8B86-4011-B42D-00C04FC964FF.png";
    // A link with an attachment-like name points to an old file outside tmp; the link must stay
    // and its target keep its bytes.
    fs::create_symlink(outside, link);
    fs::last_write_time(outside, now - std::chrono::hours(48));

    const Result r = runOne(alertPayload({{"notification_id", "n"}}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const File& f : files) EXPECT_EQ(fs::exists(f.path), !f.cleared) << f.path;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(outside), kPNG);
}

TEST_F(WrenfallNotify, SpoolsStayWithinTheirLimitKeepingTheNewestRecords) {
    constexpr std::uintmax_t kLimit = 4096;
    std::vector<std::string> payloads;
    // Forty requests give 80 analytics records, two per request, more than the 4096-byte limit can
    // hold.
    for (int i = 0; i < 40; ++i)
        payloads.push_back(ox::JSONSerialization::dataWithJSONObject(
                               alertPayload({{"notification_id", "n-" + std::to_string(i)}}))
                               .value());
    const Result r = run(payloads, {"--spool-limit", std::to_string(kLimit)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), payloads.size());
    const fs::path spools = container() / "Library" / "Application Support" / "Analytics";
    // The spool file itself stays within the limit.
    EXPECT_LE(fs::file_size(spools / "analytics-events.jsonl"), kLimit);
    const auto events = spool("analytics-events.jsonl");
    // 80 events were recorded: the oldest went, the newest stayed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_LT(events.size(), 2 * payloads.size());
    // The last record kept is the last request's processed record, so trimming drops the oldest
    // records first.
    EXPECT_EQ(str(events.back(), "name"), "push_notification_processed");

    // Without the option the spool keeps them all.
    fs::remove_all(container());
    // A fresh container removes the first run's records before the run without a limit.
    fs::create_directories(container());
    ASSERT_EQ(run(payloads).status, 0);
    EXPECT_EQ(spool("analytics-events.jsonl").size(), 2 * payloads.size());
}

}  // namespace

// The most common reason an extension "never runs": a payload without
// mutable-content. Every run says so; --as-phone shows it as the phone would.
TEST_F(WrenfallNotify, APayloadThePhoneWouldNotHandToTheExtensionIsFlaggedOrShownAsSent) {
    // aps is copied, stripped of mutable-content and put back whole, since insert_or_assign
    // replaces the key's entire value.
    ox::Dictionary payload = alertPayload({{"notification_id", "plain"}});
    ox::Dictionary aps = *payload.at("aps").dictionary();
    aps.erase("mutable-content");
    payload.insert_or_assign("aps", aps);

    // Without --as-phone the extension still runs; stderr flags the missing key and the output
    // carries a phone section with extension_runs false and one finding.
    const Result ran = runOne(payload);
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_EQ(ran.lines.size(), 1u) << ran.out;
    EXPECT_EQ(str(ran.lines[0], "delivered_by"), "normal");
    EXPECT_NE(ran.err.find(": extension not run: aps.mutable-content: missing: "), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("running the extension anyway (--as-phone follows the phone)"), std::string::npos) << ran.err;
    const ox::Value* phone = ran.lines[0].find("phone");
    ASSERT_TRUE(phone && phone->dictionary()) << ran.out;
    EXPECT_EQ(*phone->find("extension_runs"), ox::Value(false));
    ASSERT_EQ(arr(*phone, "findings").size(), 1u);
    EXPECT_EQ(str(arr(*phone, "findings")[0], "field"), "aps.mutable-content");
    EXPECT_EQ(usageEvents().size(), 2u);  // received and edited: the extension ran

    // Reports from the first run are dropped so the --as-phone run can be checked for none.
    usageBodies.clear();
    const Result asPhone = runOne(payload, {"--as-phone"});
    ASSERT_EQ(asPhone.status, 0) << asPhone.err;
    ASSERT_EQ(asPhone.lines.size(), 1u) << asPhone.out;
    // As the phone, the alert is delivered as sent, with its original title.
    EXPECT_EQ(str(asPhone.lines[0], "delivered_by"), "as_sent");
    EXPECT_EQ(str(asPhone.lines[0], "title"), "Title");
    EXPECT_NE(asPhone.err.find("as the phone: the alert is shown as sent"), std::string::npos) << asPhone.err;
    EXPECT_TRUE(usageEvents().empty());  // no extension, no reports

    // A payload the phone runs the extension for says nothing on standard error.
    const Result clean = runOne(alertPayload({{"notification_id", "clean"}}), {"--as-phone"});
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(str(clean.lines.at(0), "delivered_by"), "normal");
    EXPECT_EQ(*clean.lines[0].find("phone")->find("extension_runs"), ox::Value(true));
    // A payload with mutable-content yields no finding, so stderr stays empty.
    EXPECT_EQ(clean.err, "");
}

TEST_F(WrenfallNotify, AsThePhoneABackgroundPushShowsNothingAndARefusedOneFails) {
    // A push with only content-available carries no alert; the other pads past the 4096-byte limit
    // with 5000 characters.
    const std::string background = R"({"aps": {"content-available": 1}, "notification_id": "bg"})";
    const std::string oversized =
        R"({"aps": {"alert": "x", "mutable-content": 1}, "pad": ")" + std::string(5000, 'p') + "\"}";
    const Result r = run({background}, {"--as-phone"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    // Nothing is shown: the line has no title field at all, and no reports are sent.
    EXPECT_EQ(str(r.lines[0], "delivered_by"), "none");
    EXPECT_EQ(r.lines[0].find("title"), nullptr);
    EXPECT_TRUE(usageEvents().empty());

    const Result refused = run({oversized}, {"--as-phone"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    ASSERT_EQ(refused.lines.size(), 1u) << refused.out;
    EXPECT_EQ(*refused.lines[0].find("phone")->find("refused"), ox::Value(true));
    // The refusal names the payload's exact byte count against the limit.
    EXPECT_NE(refused.err.find(": refused: payload: " + std::to_string(oversized.size()) +
                               " bytes, over the service's limit of 4096"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(usageEvents().empty());
}

// A step for a backend's CI: nothing runs, nothing is fetched or reported.
TEST_F(WrenfallNotify, CheckJudgesPayloadTemplatesWithoutRunningThem) {
    // Payload templates: good has mutable-content, plain lacks it and has a text badge, broken is
    // truncated JSON, and missing does not exist.
    const fs::path good = dir.path() / "good.json", plain = dir.path() / "plain.json",
                   broken = dir.path() / "broken.json", missing = dir.path() / "missing.json";
    spit(good, R"({"aps": {"alert": {"title": "T"}, "mutable-content": 1}, "asset_url": ")" + server.url("/a.png") +
                   "\"}");
    spit(plain, R"({"aps": {"alert": {"title": "T"}, "badge": "2"}})");
    spit(broken, R"({"aps": )");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // stdout, exactly
        std::string err;                 // a part of standard error
    };
    const std::string g = good.string(), p = plain.string(), b = broken.string();
    // Each verdict line gives the file's size against the 4096-byte limit; plain gets one line per
    // finding, each with a bracketed reference, before its verdict.
    const std::vector<Case> cases = {
        {"all good", {"--check", g}, 0, {g + ": extension runs (" + std::to_string(fs::file_size(good)) + " of 4096 bytes)"}, ""},
        {"one without mutable-content",
         {"--check", g, p},
         1,
         {g + ": extension runs (" + std::to_string(fs::file_size(good)) + " of 4096 bytes)",
          p + ": extension not run: aps.mutable-content: missing: the phone shows the alert as sent and never runs the "
              "extension [Modifying content in newly delivered notifications]",
          p + ": ignored: aps.badge: is text, not a number: ignored [Generating a remote notification]",
          p + ": extension not run (" + std::to_string(fs::file_size(plain)) + " of 4096 bytes)"},
         ""},
        {"not JSON is refused", {"--check", b}, 1, {}, ""},
        {"unreadable", {"--check", missing.string(), g}, 1, {}, missing.string() + ": cannot read: "},
        {"with --demo", {"--check", "--demo"}, 2, {}, "--check takes payload files, not --demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({}, c.args, {}, false);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty expected list skips the stdout comparison.
        if (!c.lines.empty()) {
            std::vector<std::string> lines;
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            EXPECT_EQ(lines, c.lines);
        }
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
    // The refused case's stdout, not compared inside the loop, must state the refusal.
    const Result broken_ = run({}, {"--check", b}, {}, false);
    EXPECT_NE(broken_.out.find(b + ": refused: payload: not JSON ("), std::string::npos) << broken_.out;
    // With --json each file gives one object; plain's phone section lists both findings.
    const Result json = run({}, {"--check", "--json", g, p}, {}, false);
    ASSERT_EQ(json.lines.size(), 2u) << json.out;
    EXPECT_EQ(str(json.lines[1], "input"), p);
    EXPECT_EQ(arr(*json.lines[1].find("phone"), "findings").size(), 2u);
    // Checking never contacts the server, not even for good's asset URL.
    EXPECT_TRUE(server.requests().empty());
}

// The spans of a --trace file, by request (its "pid") and name.
struct TraceSpans {
    // Maps the request number, taken from each event's pid, to span names and then to the whole
    // event; readTrace allows each name once per request.
    std::map<std::int64_t, std::map<std::string, ox::Value>> byRequest;
    double begin(std::int64_t request, const std::string& name) const {
        // std::map::at throws for an unknown request or span name, which fails the test instead of
        // reading a missing span.
        return *byRequest.at(request).at(name).find("ts")->doubleValue();
    }
    double end(std::int64_t request, const std::string& name) const {
        // End is ts plus dur in the same units: a span with ts 100 and dur 40 ends at 140.
        return begin(request, name) + *byRequest.at(request).at(name).find("dur")->doubleValue();
    }
    const ox::Value* arg(std::int64_t request, const std::string& name, std::string_view key) const {
        // Null when the span has no such argument; the span itself must carry an args object.
        return byRequest.at(request).at(name).find("args")->find(key);
    }
    // Every span of the request lies within its "request" span.
    void expectNestedInRequest(std::int64_t request) const {
        // The request span is compared with itself and always passes.
        for (const auto& [name, event] : byRequest.at(request)) {
            EXPECT_GE(begin(request, name), begin(request, "request")) << name;
            EXPECT_LE(end(request, name), end(request, "request")) << name;
        }
    }
};

// Only complete events, phase X, are kept; each must carry ts, dur, tid and cat, and a repeated
// name within one request is reported.
TraceSpans readTrace(const fs::path& file) {
    TraceSpans spans;
    const ox::Value document = parse(slurp(file));
    for (const ox::Value& event : arr(document, "traceEvents")) {
        if (str(event, "ph") != "X") continue;
        EXPECT_TRUE(event.find("ts") && event.find("dur") && event.find("tid") && event.find("cat")) << event.description();
        EXPECT_TRUE(spans.byRequest[*event.find("pid")->intValue()].emplace(str(event, "name"), event).second)
            << "a second " << str(event, "name");
    }
    return spans;
}

TEST_F(WrenfallNotify, TraceShowsEachStepOfANormalDeliveryInOrder) {
    server.serveText("/media/wren.png", kPNG, "image/png");
    server.serveText("/l10n.json", R"({"en": {"title": "T-en"}})", "application/json");
    // n2's asset returns 404 and its localization URL is not a URL, so both steps fail and their
    // reasons must appear in the trace.
    server.serveStatus("/media/gone.png", 404, "gone");
    const fs::path file = dir.path() / "run.trace.json";
    auto json = [](const ox::Dictionary& payload) { return ox::JSONSerialization::dataWithJSONObject(payload).value(); };
    const Result r = run({json(alertPayload({{"notification_id", "n1"},
                                             {"asset_url", server.url("/media/wren.png")},
                                             {"localization_url", server.url("/l10n.json")}})),
                          json(alertPayload({{"notification_id", "n2"},
                                             {"asset_url", server.url("/media/gone.png")},
                                             {"localization_url", "not a URL"}}))},
                         {"--trace", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const TraceSpans t = readTrace(file);
    // Two requests give pids 1 and 2, in command-line order.
    ASSERT_EQ(t.byRequest.size(), 2u);
    // What went wrong is in the failed steps' arguments.
    EXPECT_EQ(*t.arg(2, "download", "status"), ox::Value(404));
    EXPECT_EQ(*t.arg(2, "localization", "error"), ox::Value("bad URL"));
    EXPECT_EQ(*t.arg(2, "edited report", "success"), ox::Value(false));
    t.expectNestedInRequest(2);
    const auto& spans = t.byRequest.at(1);
    for (const char* name : {"request", "received report", "download", "localization", "edited report", "delivery"})
        EXPECT_TRUE(spans.count(name)) << name;
    // The normal path never reaches an expiry notice.
    EXPECT_FALSE(spans.count("expiry notice"));
    t.expectNestedInRequest(1);
    EXPECT_EQ(*t.arg(1, "download", "status"), ox::Value(200));
    EXPECT_EQ(*t.arg(1, "download", "bytes"), ox::Value(kPNG.size()));
    EXPECT_EQ(*t.arg(1, "localization", "status"), ox::Value(200));
    EXPECT_EQ(*t.arg(1, "edited report", "success"), ox::Value(true));
    EXPECT_EQ(*t.arg(1, "request", "delivered_by"), ox::Value("normal"));
    // The content is rewritten once all three have ended, and delivered once the edit is reported.
    int decisive = 0;
    // All three preliminary steps end before the edited report begins; exactly one carries
    // decided_delivery, and the request's waited_for names that step.
    for (const char* step : {"received report", "download", "localization"}) {
        EXPECT_LE(t.end(1, step), t.begin(1, "edited report")) << step;
        if (t.arg(1, step, "decided_delivery")) {
            ++decisive;
            EXPECT_EQ(*t.arg(1, "request", "waited_for"), ox::Value(step));
        }
    }
    EXPECT_EQ(decisive, 1);
    EXPECT_LE(t.end(1, "edited report"), t.begin(1, "delivery"));
}

// Why did it arrive without its picture: the download was still under way
// when the expiry notice delivered. The asset is held until the next request
// has begun, so it ends after the first request's delivery whatever the timing.
TEST_F(WrenfallNotify, TraceMarksTheDownloadAnExpiryDeliveryDidNotWaitFor) {
    // The download is held until the second request's received event arrives, which happens only
    // after the first request was delivered, so the download always outlasts the first delivery.
    server.handle("/media/held.png", [this](const httplib::Request&, httplib::Response& response) {
        waitForUsageEvent("push_notification_received", "second");
        response.set_content(kPNG, "image/png");
    });
    const std::string first = ox::JSONSerialization::dataWithJSONObject(
                                  alertPayload({{"notification_id", "first"}, {"asset_url", server.url("/media/held.png")}}))
                                  .value();
    const std::string second =
        ox::JSONSerialization::dataWithJSONObject(alertPayload({{"notification_id", "second"}})).value();
    const fs::path file = dir.path() / "run.trace.json";
    // Time enough for the "received" report to end before the notice even under
    // ThreadSanitizer, so the held download is the one step still running.
    const Result r = run({first, second}, {"--expire-after", "2", "--trace", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(str(r.lines.at(0), "delivered_by"), "expiry");

    const TraceSpans t = readTrace(file);
    ASSERT_EQ(t.byRequest.size(), 2u);
    ASSERT_TRUE(t.byRequest.at(1).count("expiry notice"));
    t.expectNestedInRequest(1);
    t.expectNestedInRequest(2);
    EXPECT_EQ(*t.arg(1, "request", "delivered_by"), ox::Value("expiry"));
    EXPECT_EQ(*t.arg(1, "request", "waited_for"), ox::Value("download"));
    // The download, not the notice, is marked as what delivery waited for, and its flag is true.
    ASSERT_TRUE(t.arg(1, "download", "decided_delivery"));
    EXPECT_EQ(*t.arg(1, "download", "decided_delivery"), ox::Value(true));
    EXPECT_EQ(t.arg(1, "expiry notice", "decided_delivery"), nullptr);
    // The notice comes once the time granted has run out, and delivers within itself.
    EXPECT_GE(t.begin(1, "expiry notice") - t.begin(1, "request"), 2000000);
    EXPECT_GE(t.begin(1, "delivery"), t.begin(1, "expiry notice"));
    EXPECT_LE(t.end(1, "delivery"), t.end(1, "expiry notice"));
    EXPECT_LT(t.begin(1, "download"), t.begin(1, "expiry notice"));
    // The download ends after the first delivery, because it was held for the second request.
    EXPECT_GT(t.end(1, "download"), t.end(1, "delivery"));
    // The second request starts after the first was delivered.
    EXPECT_GE(t.begin(2, "request"), t.end(1, "delivery"));
}
