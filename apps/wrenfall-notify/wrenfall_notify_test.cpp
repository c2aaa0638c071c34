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
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/json/JSONSerialization.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ox::testing::LoopbackServer;

// A valid 1x1 RGBA PNG.
const std::string kPNG(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\nIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42`\x82",
    67);
const std::string kZeroID = "00000000-0000-0000-0000-000000000000";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ox::Value parse(std::string_view text) {
    auto value = ox::JSONSerialization::JSONObjectWithData(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(ox::Value());
}

std::vector<ox::Value> parseLines(const std::string& text) {
    std::vector<ox::Value> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) lines.push_back(parse(std::string_view(text).substr(start, end - start)));
    return lines;
}

std::string str(const ox::Value& v, std::string_view key) {
    const ox::Value* f = v.find(key);
    return f && f->string() ? *f->string() : "<" + std::string(key) + " missing>";
}

const ox::Array& arr(const ox::Value& v, std::string_view key) {
    static const ox::Array none;
    const ox::Value* f = v.find(key);
    return f && f->array() ? *f->array() : none;
}

struct Result {
    int status = -1;
    std::string out, err;
    std::vector<ox::Value> lines;  // stdout, one JSON object per line
};

ox::Dictionary alertPayload(ox::Dictionary extra) {
    ox::Dictionary payload{
        {"aps", ox::Dictionary{{"alert", ox::Dictionary{{"title", "Title"}, {"subtitle", "Subtitle"}, {"body", "Body"}}},
                               {"category", "sighting"},
                               {"mutable-content", 1}}}};
    for (auto& [k, v] : extra) payload.insert_or_assign(k, v);
    return payload;
}

class WrenfallNotify : public ::testing::Test {
protected:
    WrenfallNotify() {
        fs::create_directories(container());
        handleUsage([](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
    }

    fs::path container() const { return dir.path() / "container"; }
    std::string gateway() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    // Every run gets a fresh sink wrapper that also lets tests wait on arrivals.
    void handleUsage(LoopbackServer::Handler inner) {
        server.handle("/usage", [this, inner](const httplib::Request& q, httplib::Response& r) {
            {
                std::lock_guard guard(usageMutex);
                usageBodies.push_back(q.body);
            }
            usageChanged.notify_all();
            inner(q, r);
        });
    }

    // Runs the program on the given payload texts (written to files), with
    // --json, the sample bundle, a temp container and the loopback gateway.
    Result run(const std::vector<std::string>& payloads, std::vector<std::string> extra = {},
               std::string_view stdinText = {}, bool standardOptions = true) {
        std::vector<std::string> args{program.string()};
        if (standardOptions) {
            args.insert(args.end(), {"--json", "--bundle", std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle",
                                     "--gateway", gateway(), "--expire-after", "20"});
            if (withContainer) args.insert(args.end(), {"--container", container().string()});
            if (std::find(extra.begin(), extra.end(), "--language") == extra.end())
                args.insert(args.end(), {"--language", "en"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const fs::path p = dir.path() / ("payload" + std::to_string(runs) + "_" + std::to_string(i) + ".json");
            spit(p, payloads[i]);
            args.push_back(p.string());
        }
        ++runs;
        const fs::path in = dir.path() / "stdin", out = dir.path() / "stdout", err = dir.path() / "stderr";
        spit(in, stdinText);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Result result;
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data()) ==
            0) {
            int raw = 0;
            waitpid(pid, &raw, 0);
            result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = slurp(out);
        result.err = slurp(err);
        if (standardOptions || std::find(extra.begin(), extra.end(), "--json") != extra.end())
            result.lines = parseLines(result.out);
        return result;
    }

    Result runOne(const ox::Dictionary& payload, std::vector<std::string> extra = {}) {
        return run({ox::JSONSerialization::dataWithJSONObject(payload).value()}, std::move(extra));
    }

    std::vector<ox::Value> usageEvents() {
        std::lock_guard guard(usageMutex);
        std::vector<ox::Value> events;
        for (const auto& body : usageBodies) events.push_back(parse(body));
        return events;
    }

    std::vector<ox::Value> spool(std::string_view name) const {
        return parseLines(slurp(container() / "Library" / "Application Support" / "Analytics" / name));
    }

    // Regular files anywhere under the container's tmp.
    std::set<std::string> tmpFiles() const {
        std::set<std::string> files;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(container() / "tmp", ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) files.insert(it->path().string());
        return files;
    }

    fs::path program = WRENFALL_NOTIFY_PATH;
    ox::testing::TempDir dir;
    std::optional<fs::path> workingDirectory;  // the program's, when set
    std::vector<std::string> environment;      // the program's in place of ours, when not empty
    bool withContainer = true;                 // pass --container container()
    LoopbackServer server;
    std::mutex usageMutex;
    std::condition_variable usageChanged;
    std::vector<std::string> usageBodies;
    int runs = 0;
};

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
        EXPECT_EQ(*d.find("user_info"), ox::Value(payload));
        ASSERT_EQ(arr(d, "attachments").size(), 1u);
        const ox::Value& a = arr(d, "attachments")[0];
        EXPECT_EQ(str(a, "identifier"), "push_content");
        EXPECT_EQ(str(a, "type"), "public.png");
        EXPECT_EQ(a.find("size")->intValue(), static_cast<std::int64_t>(kPNG.size()));
        const fs::path file = str(a, "path");
        EXPECT_EQ(slurp(file), kPNG);
        EXPECT_EQ(file.extension(), ".png");
        EXPECT_TRUE(ox::UUID::parse(file.stem().string())) << file;
        EXPECT_EQ(r.err, "");
    }
    // Each run is its own extension instance: two events per run, sharing its run_id.
    const auto events = usageEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(str(events[0], "event"), "push_notification_received");
    EXPECT_EQ(str(events[1], "event"), "push_notification_edited");
    EXPECT_EQ(events[1].find("is_successful")->kind(), ox::Value::Kind::Bool);
    EXPECT_EQ(events[1].find("is_successful")->boolValue(), true);
    EXPECT_EQ(str(events[0], "run_id"), str(events[1], "run_id"));
    EXPECT_NE(str(events[0], "run_id"), str(events[2], "run_id"));
    for (const auto& request : server.requestsTo("/usage")) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    // The analytics service hears "received" and, for a successful edit, "processed".
    std::vector<std::string> names;
    for (const auto& e : spool("analytics-events.jsonl")) names.push_back(str(e, "name"));
    EXPECT_EQ(names, (std::vector<std::string>{"push_notification_received", "push_notification_processed",
                                               "push_notification_received", "push_notification_processed"}));
}

TEST_F(WrenfallNotify, UsageEventsOfOneInstanceCarryTheSameRunAndFreshEventIdentifiers) {
    // Several files run one after another on one extension instance.
    const std::string first = ox::JSONSerialization::dataWithJSONObject(
                                  alertPayload({{"notification_id", "first"}, {"platform", "android"}}))
                                  .value();
    const std::string second = R"({"aps": {"alert": "plain text"}, "notification_id": 42})";
    const Result r = run({first, second});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(str(r.lines[1], "body"), "plain text");
    EXPECT_EQ(str(r.lines[1], "title"), "");

    const auto events = usageEvents();
    ASSERT_EQ(events.size(), 4u);
    std::set<std::string> eventIDs;
    const std::regex timestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    for (const auto& e : events) {
        eventIDs.insert(str(e, "event_id"));
        EXPECT_TRUE(ox::UUID::parse(str(e, "event_id")));
        EXPECT_EQ(str(e, "run_id"), str(events[0], "run_id"));
        EXPECT_TRUE(std::regex_match(str(e, "device_timestamp"), timestamp)) << str(e, "device_timestamp");
        EXPECT_EQ(str(e, "app_identifier"), "com.orrimax.Veldra-Wrenfall");
        EXPECT_EQ(str(e, "app_version"), "1.0");
        // The notification's own keys are not the event's payload.
        EXPECT_EQ(str(e, "platform"), "ios");
        EXPECT_EQ(str(e, "ox_device_id"), str(e, "id_for_vendor"));
        EXPECT_NE(str(e, "ox_device_id"), kZeroID);
    }
    EXPECT_EQ(eventIDs.size(), 4u);
    EXPECT_EQ(str(events[0], "identifier"), "first");
    // The identifier keeps the payload's JSON type.
    EXPECT_EQ(events[2].find("identifier")->kind(), ox::Value::Kind::Int);
    EXPECT_EQ(events[3].find("is_successful")->boolValue(), true);
    // The device identifier is the vendor identifier kept in the container.
    std::string kept = slurp(container() / "Library" / "Application Support" / "identifierForVendor");
    kept.erase(kept.find_last_not_of(" \n") + 1);
    EXPECT_EQ(str(events[0], "ox_device_id"), ox::UUID::parse(kept).value_or(ox::UUID::zero()).string());
}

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
    server.serveText("/media/wren.png", kPNG, "image/png");
    server.serveText("/media/picture", kPNG, "image/png");
    server.serveText("/media/photo.jpeg", kPNG, "image/png");
    server.serveText("/media/blob", kPNG, "application/octet-stream");
    server.serveStatus("/media/missing.png", 404, "<html>not here</html>", "text/html");
    server.serveText("/media/img.%2Fsub%2Fdir", kPNG, "image/png");
    server.serveText("/media/img./sub/dir", kPNG, "image/png");
    server.serveText("/l10n/en-only.json", R"({"en": {"title": "T-en", "subtitle": "S-en", "body": "B-en"}})",
                     "application/json");
    server.serveText("/l10n/title-only.json", R"({"en": {"title": "Only a title"}})", "application/json");
    server.serveText("/l10n/fr-only.json", R"({"fr": {"title": "T-fr"}})", "application/json");
    server.serveStatus("/l10n/missing.json", 404, "<html>not found</html>", "text/html");
    const std::string l10nOK = server.url("/l10n/en-only.json");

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
        fs::remove_all(container());
        {
            std::lock_guard guard(usageMutex);
            usageBodies.clear();
        }
        const ox::Dictionary payload = alertPayload(c.extra);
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
            EXPECT_EQ(fs::path(str(attachments[0], "path")).parent_path(), container() / "tmp");
            EXPECT_EQ(str(d, "category_identifier"), "best_attempt_category_identifier");
        }
        // Only the delivered attachment stays: a download whose rewrite was dropped is removed.
        std::set<std::string> kept;
        for (const auto& a : attachments) kept.insert(str(a, "path"));
        EXPECT_EQ(tmpFiles(), kept);

        const auto events = usageEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(*events[0].find("identifier"), payload.count("_lpn") ? payload.at("_lpn") : payload.at("notification_id"));
        EXPECT_EQ(events[1].find("is_successful")->boolValue(), c.success);
        bool processed = false;
        for (const auto& e : spool("analytics-events.jsonl")) processed |= str(e, "name") == "push_notification_processed";
        EXPECT_EQ(processed, c.success);

        if (c.errorLine.empty()) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_NE(r.err.find(c.errorLine), std::string::npos) << r.err;
        // The crash reporter gets the line and an error report grouped by level, file and line.
        bool logged = false, reported = false;
        for (const auto& entry : spool("crash-reporter.jsonl")) {
            if (str(entry, "type") == "log" && str(entry, "message").find(c.errorLine) != std::string::npos)
                logged = true;
            if (str(entry, "type") == "error") {
                EXPECT_EQ(str(entry, "domain"), "com.orrimax.Wrenfall.ERROR.WRFNotificationService");
                EXPECT_GT(entry.find("code")->intValue().value_or(0), 0);
                reported = true;
            }
        }
        EXPECT_TRUE(logged);
        EXPECT_TRUE(reported);
    }
}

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
    server.serveDelayed("/media/slow.png", 40ms, kPNG, "image/png");
    server.serveDelayed("/l10n.json", 25ms, R"({"en": {"title": "T-en", "subtitle": "S-en", "body": "B-en"}})",
                        "application/json");
    handleUsage([this](const httplib::Request&, httplib::Response& r) {
        server.pause(15ms);
        r.set_content("{}", "application/json");
    });
    const fs::path startedIn = dir.path() / "started-in";
    fs::create_directories(startedIn);
    workingDirectory = startedIn;
    const ox::Dictionary payload = alertPayload({{"notification_id", "short"},
                                                 {"asset_url", server.url("/media/slow.png")},
                                                 {"localization_url", server.url("/l10n.json")}});

    int count = 6;
    if (const char* wanted = std::getenv("WRENFALL_SHORT_BUDGET_RUNS")) count = std::max(1, std::atoi(wanted));
    std::set<std::string> delivered;
    for (int i = 0; i < count; ++i) {
        // From 0.001 s to 0.2 s, evenly.
        const double budget = 0.001 + 0.199 * i / std::max(1, count - 1);
        SCOPED_TRACE("--expire-after " + std::to_string(budget));
        const Result r = runOne(payload, {"--expire-after", std::to_string(budget)});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u) << r.out;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(startedIn));
        for (const auto& a : arr(r.lines[0], "attachments")) delivered.insert(str(a, "path"));
        EXPECT_EQ(tmpFiles(), delivered);
    }
}

TEST_F(WrenfallNotify, ExpiryDeliversOnceWhileTasksRunAndNothingIsDeliveredAgain) {
    server.serveDelayed("/media/slow.png", std::chrono::milliseconds(1500), kPNG, "image/png");
    // The second request's document is held back until the first request's
    // late "edited" event has arrived, so the program is still running when
    // the first request's normal path ends.
    server.handle("/l10n/after-first.json", [this](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(usageMutex);
        usageChanged.wait_for(lock, std::chrono::seconds(10), [this] {
            for (const auto& body : usageBodies)
                if (body.find("push_notification_edited") != std::string::npos &&
                    body.find("\"first\"") != std::string::npos)
                    return true;
            return false;
        });
        response.set_content(R"({"en": {"title": "second"}})", "application/json");
    });
    const std::string first = ox::JSONSerialization::dataWithJSONObject(
                                  alertPayload({{"notification_id", "first"}, {"asset_url", server.url("/media/slow.png")}}))
                                  .value();
    const std::string second =
        ox::JSONSerialization::dataWithJSONObject(
            alertPayload({{"notification_id", "second"}, {"localization_url", server.url("/l10n/after-first.json")}}))
            .value();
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
    const std::vector<Case> cases = {
        {"status 500 counts as success",
         [this] { handleUsage([](auto&, httplib::Response& r) { r.status = 500; r.set_content("oops", "text/plain"); }); },
         {}, false},
        {"slow gateway",
         [this] { handleUsage([this](auto&, httplib::Response& r) { server.pause(std::chrono::milliseconds(400)); r.set_content("{}", "application/json"); }); },
         {}, false},
        {"unreachable gateway", [] {}, {"--gateway", "http://127.0.0.1:1"}, true},
        {"plain http to a host that is not loopback", [] {}, {"--gateway", "http://usage.example"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const Result r = runOne(alertPayload({{"notification_id", "n"}}), c.extra);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(str(r.lines[0], "delivered_by"), "normal");
        EXPECT_EQ(r.err.find("Failed to send received event with error: ") != std::string::npos, c.reportFails) << r.err;
        EXPECT_EQ(r.err.find("Failed to send edited event with error: ") != std::string::npos, c.reportFails) << r.err;
    }
}

TEST_F(WrenfallNotify, UnusableInputAndUsageMistakes) {
    fs::create_directories(dir.path() / "a-directory");
    const std::string good = R"({"notification_id": "n"})";
    struct Case {
        const char* name;
        std::vector<std::string> payloads;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"invalid JSON", {"{\"aps\": "}, {}, 1, "invalid JSON"},
        {"array root", {"[1, 2]"}, {}, 1, "not a JSON object"},
        {"text root", {"\"hello\""}, {}, 1, "not a JSON object"},
        {"empty file", {""}, {}, 1, "invalid JSON"},
        {"payload over 256 KB", {R"({"notification_id": "n", "pad": ")" + std::string(256 * 1024, 'x') + "\"}"}, {}, 1,
         "larger than 262144 bytes"},
        {"one bad file among good ones", {good, "[]"}, {}, 1, "not a JSON object"},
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

// A container the extension cannot write to is refused before any request
// runs, with the reason, instead of the first report aborting the process.
TEST_F(WrenfallNotify, UnusableContainerIsRefusedBeforeAnythingRuns) {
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
        withContainer = c.container.has_value();
        environment.clear();
        if (!c.container) environment = {"HOME=/proc", "PATH=/usr/bin:/bin"};
        const Result r = c.container ? run({good}, {"--container", c.container->string()}) : run({good});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string expected =
            "wrenfall-notify: cannot use container " + (c.container ? c.container->string() : std::string("/proc"));
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::is_empty(outside));
}

// A relative --container is taken from where the program starts; the
// attachment is written there and named by an absolute path.
TEST_F(WrenfallNotify, RelativeContainerPathsResolveAgainstTheWorkingDirectory) {
    server.serveText("/media/wren.png", kPNG, "image/png");
    workingDirectory = dir.path();
    withContainer = false;
    const Result r = runOne(alertPayload({{"notification_id", "n"}, {"asset_url", server.url("/media/wren.png")}}),
                            {"--container", "relative/container"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    const auto& attachments = arr(r.lines[0], "attachments");
    ASSERT_EQ(attachments.size(), 1u) << r.err;
    const fs::path path = str(attachments[0], "path");
    EXPECT_EQ(path.parent_path(), dir.path() / "relative" / "container" / "tmp");
    EXPECT_EQ(slurp(path), kPNG);
}

// The local-testing limit itself is usable, from a file and from standard input.
TEST_F(WrenfallNotify, PayloadsUpToTheLimitAreAccepted) {
    const std::string prefix = R"({"notification_id": "n", "pad": ")", suffix = "\"}";
    const std::string payload = prefix + std::string(256 * 1024 - prefix.size() - suffix.size(), 'x') + suffix;
    ASSERT_EQ(payload.size(), 256u * 1024);
    for (bool viaStdin : {false, true}) {
        SCOPED_TRACE(viaStdin ? "standard input" : "file");
        const Result r = viaStdin ? run({}, {"-"}, payload) : run({payload});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(str(*r.lines[0].find("user_info"), "pad").size(), payload.size() - prefix.size() - suffix.size());
    }
    const Result over = run({}, {"-"}, payload + " ");
    EXPECT_EQ(over.status, 1);
    EXPECT_NE(over.err.find("larger than 262144 bytes"), std::string::npos) << over.err;
}

TEST_F(WrenfallNotify, ReadsAPayloadFromStandardInput) {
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

// The graphics stack is the preview's alone: the dynamic loader's own account
// (LD_DEBUG=files names every object it maps) shows none of it in a run
// without --preview, and the module with it in a run that asks for one.
TEST_F(WrenfallNotify, GraphicsLibrariesAreLoadedOnlyForAPreview) {
    const std::string payload = R"({"aps": {"alert": {"title": "Hello", "body": "Body"}}})";
    const char* graphics[] = {"libpango", "libcairo", "libgdk_pixbuf", "libfontconfig", "libX11"};
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.emplace_back("LD_DEBUG=files");

    const Result plain = run({payload});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.err.find("file=libox_"), std::string::npos) << "no loader trace:\n" << plain.err;
    for (const char* library : graphics) EXPECT_EQ(plain.err.find(library), std::string::npos) << library;
    EXPECT_EQ(plain.err.find("wrenfall-preview.so"), std::string::npos);

    const fs::path out = dir.path() / "loaded.png";
    const Result drawn = run({payload}, {"--preview", out.string()});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(fs::exists(out));
    for (const char* library : {"wrenfall-preview.so", "libpango", "libcairo"})
        EXPECT_NE(drawn.err.find(library), std::string::npos) << library;
}

// Remote texts reach the readable output with their control characters shown,
// so a server cannot move the cursor, recolour the terminal or fake a line.
TEST_F(WrenfallNotify, ReadableTextShowsControlCharactersInsteadOfSendingThem) {
    server.serveText("/l10n.json",
                     R"({"en": {"title": "\u001b[31mred\nbody:        forged", "subtitle": "\u009b2J\r\u0007",
                                "body": "tab\there \\ back\u007f"}})",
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
                                           {R"(  body:        tab\there \\ back\x7f)" "\n"}})
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << "\n" << r.out;
    for (char control : {'\x1b', '\r', '\t', '\x07', '\x7f'})
        EXPECT_EQ(r.out.find(control), std::string::npos) << int(control);
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
}

TEST_F(WrenfallNotify, DemoShowsTheLocalizedNotificationAndTheEventsItsSinkReceived) {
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
    EXPECT_EQ(r.lines[2].find("gateway_request")->find("body")->find("is_successful")->boolValue(), true);
}

// The program finds its sample bundle from where it is, not from where it was built.
TEST_F(WrenfallNotify, FindsTheSampleBundleBesideItselfAndSaysWhenItIsMissing) {
    ASSERT_EQ(unsetenv("OX_MAIN_BUNDLE"), 0);
    const fs::path installed = dir.path() / "prefix", alone = dir.path() / "alone";
    fs::create_directories(installed / "bin");
    fs::create_directories(installed / "share");
    fs::create_directories(alone);
    fs::create_directory_symlink(fs::path(WRENFALL_EXAMPLES_DIR), installed / "share" / "wrenfall");
    fs::copy_file(WRENFALL_NOTIFY_PATH, installed / "bin" / "wrenfall-notify");
    fs::copy_file(WRENFALL_NOTIFY_PATH, alone / "wrenfall-notify");
    const std::vector<std::string> options{"--json", "--container", container().string(), "--gateway", gateway(),
                                           "--language", "de"};
    const std::string payload = R"({"aps": {"alert": {"title": "x"}}, "_lpn": 5})";

    program = installed / "bin" / "wrenfall-notify";
    Result r = run({payload}, options, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;

    program = alone / "wrenfall-notify";
    r = run({payload}, options, {}, false);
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
        EXPECT_TRUE(has("wrenfall-notify: [WrenfallNotificationService WRFNotificationService:")) << r.err;
        EXPECT_TRUE(has("] Failed to send received event with error: ")) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;

        const std::string bundle = std::string(WRENFALL_EXAMPLES_DIR) + "/WrenfallNotify.bundle";
        for (const std::string& setting :
             {"bundle: " + bundle, "container: " + container().string(), "gateway: " + unreachable,
              std::string("languages: en; the bundle's choice: en"), std::string("time budget: 20 s per request"),
              std::string("spool limit: 1048576 bytes")})
            EXPECT_EQ(has("] " + setting + "\n"), c.settings) << setting << "\n" << r.err;
        EXPECT_EQ(has("n\\x1b[2J-log: joined (content rewritten, attachment added)"), c.settings) << r.err;
        EXPECT_EQ(has(": delivered by the normal path after "), c.settings) << r.err;
        for (const std::string task : {"received-event", "attachment", "localization"}) {
            const std::regex finished("n\\\\x1b\\[2J-log: task " + task + " finished in [0-9]+\\.[0-9] ms\n");
            EXPECT_EQ(has("n\\x1b[2J-log: task " + task + " started\n"), c.steps) << task << "\n" << r.err;
            EXPECT_EQ(std::regex_search(r.err, finished), c.steps) << task << "\n" << r.err;
        }
        if (c.steps) {
            // The steps come in the order they happen.
            const auto position = [&](const std::string& text) { return r.err.find(text); };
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
    const Result r = runOne(alertPayload({{"notification_id", "late"}, {"asset_url", server.url("/media/slow.png")}}),
                            {"--expire-after", "0.2", "--log-level", "info"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u) << r.out;
    EXPECT_EQ(str(r.lines[0], "delivered_by"), "expiry");
    const auto ranOut = r.err.find(": time granted ran out; sending the expiry notice");
    const auto delivered = r.err.find(": delivered by the expiry path after ");
    EXPECT_NE(ranOut, std::string::npos) << r.err;
    EXPECT_NE(delivered, std::string::npos) << r.err;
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
        fs::last_write_time(f.path, now - f.age);
    }
    const fs::path link = tmp / "4A2B3C4D-8B86-4011-B42D-00C04FC964FF.png";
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
    for (int i = 0; i < 40; ++i)
        payloads.push_back(ox::JSONSerialization::dataWithJSONObject(
                               alertPayload({{"notification_id", "n-" + std::to_string(i)}}))
                               .value());
    const Result r = run(payloads, {"--spool-limit", std::to_string(kLimit)});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), payloads.size());
    const fs::path spools = container() / "Library" / "Application Support" / "Analytics";
    EXPECT_LE(fs::file_size(spools / "analytics-events.jsonl"), kLimit);
    const auto events = spool("analytics-events.jsonl");
    // 80 events were recorded: the oldest went, the newest stayed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_LT(events.size(), 2 * payloads.size());
    EXPECT_EQ(str(events.back(), "name"), "push_notification_processed");

    // Without the option the spool keeps them all.
    fs::remove_all(container());
    fs::create_directories(container());
    ASSERT_EQ(run(payloads).status, 0);
    EXPECT_EQ(spool("analytics-events.jsonl").size(), 2 * payloads.size());
}

}  // namespace
