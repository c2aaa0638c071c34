/*
 * Drives the notification service end to end against a loopback HTTP server and a temporary
 * application container, checking the content each request delivers, the usage events the gateway
 * receives and the ERROR lines the shared logger emits. SetUp gives each test a fresh container,
 * the example bundle, preferred language "en" and a new service; TearDown invalidates that service
 * before it resets the analytics configuration and the container path. Deliveries and LineWatcher
 * turn asynchronous callbacks into waits bounded at 20 seconds. Fetch failures, expiry,
 * invalidation, overlapping requests, an unusable container and a folder swapped for a link are
 * all driven through the same public entry points.
 */
#include "extension/WRFNotificationService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <list>
#include <regex>
#include <set>

#include "extension/WRFCrashlyticsLoggerTarget.h"
#include "kit/logging/OXLogger.h"
#include "platform/analytics/Analytics.h"
#include "platform/analytics/CrashReporter.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/core/CrashPoint.h"
#include "platform/bundle/Bundle.h"
#include "platform/json/JSONSerialization.h"
#include "platform/locale/Locale.h"
#include "platform/notifications/UNNotificationAttachment.h"
#include "platform/notifications/UNNotificationCategory.h"
#include "platform/notifications/UNUserNotificationCenter.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"

namespace wrf {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A 1x1 PNG.
const std::string kPNG = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\x0f\0\0\x01\x01\0\x05\x18\xd8N\0\0\0\0IEND\xae" "B`\x82",
    67);

// Keyed by language code. "en" is also the fallback when the preferred language is absent, so
// tests that switch to "de" still find a complete entry here.
const char* kLocalizations = R"({
  "en": {"title": "Hello", "subtitle": "There", "body": "A new picture"},
  "de": {"title": "Hallo", "subtitle": "Da", "body": "Ein neues Bild"}
})";

// Collects deliveries; every wait is bounded so a broken pipeline fails instead of hanging.
class Deliveries {
public:
    // The handler captures `this` raw, so each Deliveries must outlive every call the service
    // makes on it, including late ones after a test has stopped waiting.
    ox::UNNotificationContentHandler handler() {
        return [this](std::shared_ptr<const ox::UNNotificationContent> content) {
            std::lock_guard guard(lock_);
            contents_.push_back(std::move(content));
            changed_.notify_all();
        };
    }
    // Returns the first content delivered even if more arrive later, and nullptr if none came
    // within 20 seconds, so callers assert non-null before dereferencing.
    std::shared_ptr<const ox::UNNotificationContent> waitForFirst() {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, 20s, [&] { return !contents_.empty(); });
        return contents_.empty() ? nullptr : contents_.front();
    }
    // An immediate snapshot with no waiting; tests read it right after a call returns to prove
    // that delivery happened synchronously, or that no second delivery followed.
    std::size_t count() {
        std::lock_guard guard(lock_);
        return contents_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<const ox::UNNotificationContent>> contents_;
};

// Remembers ERROR lines and lets a test wait for one.
class LineWatcher : public ox::OXLoggerTarget {
public:
    // Every line this target receives is kept along with its file and category, so tests can check
    // where an error was logged, not only its text.
    void outputString(std::string_view message, const char* file, std::int32_t, ox::OXLogLevel,
                      std::string_view category) override {
        std::lock_guard guard(lock_);
        lines.push_back({std::string(message), file, std::string(category)});
        changed_.notify_all();
    }
    // Matches by prefix only (rfind at position 0), and lines logged before the wait began count
    // too, so the order of logging and waiting does not matter. Returns false after 20 seconds.
    bool waitFor(const std::string& prefix) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 20s, [&] {
            for (const auto& l : lines)
                if (l.message.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    // Copies under the lock, so callers can scan the result while the service keeps logging.
    std::vector<std::string> messages() {
        std::lock_guard guard(lock_);
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.message);
        return out;
    }
    struct Line {
        std::string message, file, category;
    };
    std::vector<Line> lines;

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

class WRFNotificationServiceTest : public ::testing::Test {
protected:
    // The container path and the analytics reset must come before make(), because the service
    // configures analytics spools inside the current container. The gateway override is also set
    // first, so reports go to the loopback /usage path.
    void SetUp() override {
        ox::ApplicationContainer::setContainerPath(container.path());
        ox::Analytics::resetConfiguration();  // the service configures the spools of this container
        ox::Bundle::setMainBundlePath(fs::path(OX_SOURCE_DIR) / "examples" / "WrenfallNotify.bundle");
        ox::Locale::setPreferredLanguages(std::vector<std::string>{"en"});
        server.serveText("/img.png", kPNG, "image/png");
        server.serveText("/image", kPNG, "image/png");
        server.serveText("/l10n.json", kLocalizations, "application/json");
        server.serveText("/usage", "{}", "application/json");
        WRFAnalyticsService::setUsageGatewayURLOverride(server.url(""));
        service = WRFNotificationService::make();
        ox::OXLogger::sharedLogger().registerTarget(watcher, ox::OXLogLevel::Error);
    }
    // The service is invalidated and waited for before the analytics configuration and the
    // container path are reset. Otherwise a completion still running could write into the next
    // test's state.
    void TearDown() override {
        ox::OXLogger::sharedLogger().unregisterTarget(watcher);
        WRFAnalyticsService::setUsageGatewayURLOverride(std::nullopt);
        ox::Locale::setPreferredLanguages(std::nullopt);
        // Nothing of this test may still run against the next test's process-wide state.
        EXPECT_TRUE(service->invalidateAndWait(std::chrono::steady_clock::now() + 20s));
        ox::Analytics::resetConfiguration();
        ox::ApplicationContainer::setContainerPath(std::nullopt);
    }

    // Every request has identifier "r" and category "original". A content the service left
    // untouched is therefore recognisable by title "T", subtitle "S", body "B" and that category.
    std::shared_ptr<const ox::UNNotificationRequest> request(ox::Dictionary payload, std::string title = "T",
                                                             std::string subtitle = "S", std::string body = "B") {
        auto content = std::make_shared<ox::UNMutableNotificationContent>();
        content->setTitle(std::move(title));
        content->setSubtitle(std::move(subtitle));
        content->setBody(std::move(body));
        content->setCategoryIdentifier("original");
        content->setUserInfo(std::move(payload));
        return ox::UNNotificationRequest::requestWithIdentifier("r", content);
    }

    // Uses the fixture's single Deliveries, so it suits one request per test; waitForFirst would
    // keep returning the first content.
    std::shared_ptr<const ox::UNNotificationContent> run(ox::Dictionary payload) {
        service->didReceiveNotificationRequest(request(std::move(payload)), deliveries.handler());
        return deliveries.waitForFirst();
    }

    // The usage events the gateway received, parsed.
    std::vector<ox::Value> usageEvents(std::size_t expected = 2) {
        // Each /usage body is parsed as JSON. A body that fails to parse fails the test and is
        // left out of the result.
        EXPECT_TRUE(server.waitForRequests(expected));
        std::vector<ox::Value> events;
        for (const auto& r : server.requestsTo("/usage")) {
            auto v = ox::JSONSerialization::JSONObjectWithData(r.body);
            EXPECT_TRUE(v) << r.body;
            if (v) events.push_back(*v);
        }
        return events;
    }

    std::string url(const char* path) { return server.url(path); }

    ox::testing::TempDir container;
    ox::testing::LoopbackServer server;
    std::shared_ptr<WRFNotificationService> service;
    std::shared_ptr<LineWatcher> watcher = std::make_shared<LineWatcher>();
    Deliveries deliveries;
};

// The full payload: an identifier, both URLs and mutable-content. The user info must come back
// unchanged while title, subtitle, body, category and attachment are all rewritten.
TEST_F(WRFNotificationServiceTest, FullSuccessLocalizesAttachesAndReportsBothEvents) {
    ox::Dictionary payload{{"notification_id", "n-1"},
                           {"asset_url", url("/img.png")},
                           {"localization_url", url("/l10n.json")},
                           {"aps", ox::Dictionary{{"mutable-content", 1}}}};
    auto content = run(payload);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->title(), "Hello");
    EXPECT_EQ(content->subtitle(), "There");
    EXPECT_EQ(content->body(), "A new picture");
    EXPECT_EQ(content->categoryIdentifier(), "best_attempt_category_identifier");
    EXPECT_EQ(content->userInfo(), payload);
    ASSERT_EQ(content->attachments().size(), 1u);
    const auto& attachment = *content->attachments()[0];
    EXPECT_EQ(attachment.identifier(), "push_content");
    EXPECT_EQ(attachment.type(), "public.png");
    // The attachment is a UUID-named file with the .png extension in the container's tmp folder.
    fs::path file = attachment.URL().filePath();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_TRUE(ox::UUID::parse(file.stem().string())) << file;
    EXPECT_EQ(file.parent_path(), container.path() / "tmp");

    // The category registered with the notification center is the only one there, and it carries
    // exactly one action.
    auto categories = ox::UNUserNotificationCenter::currentNotificationCenter()->getNotificationCategories();
    ASSERT_EQ(categories.size(), 1u);
    const auto& category = **categories.begin();
    EXPECT_EQ(category.identifier(), "best_attempt_category_identifier");
    ASSERT_EQ(category.actions().size(), 1u);
    EXPECT_EQ(category.actions()[0]->identifier(), "custom_action");
    EXPECT_EQ(category.actions()[0]->title(), "Show me");

    // The set ignores order, since the received and edited reports are sent independently. Only
    // the edited event carries is_successful.
    auto events = usageEvents();
    ASSERT_EQ(events.size(), 2u);
    std::set<std::string> names;
    for (const auto& e : events) names.insert(*e.find("event")->string());
    EXPECT_EQ(names, (std::set<std::string>{"push_notification_received", "push_notification_edited"}));
    for (const auto& e : events) {
        if (*e.find("event")->string() == "push_notification_edited") {
            EXPECT_EQ(*e.find("is_successful"), ox::Value(true));
        }
    }
    // Every usage report is a JSON POST that also accepts JSON back.
    for (const auto& r : server.requestsTo("/usage")) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Accept"), "application/json");
    }
    // The success path logs no ERROR line at all.
    EXPECT_TRUE(watcher->messages().empty());
}

// Without "notification_id" or "_lpn" the content is delivered on the caller's thread before the
// call returns. No fetch and no usage report reach the server, and exactly one ERROR line is
// logged.
TEST_F(WRFNotificationServiceTest, PayloadWithoutIdentifierIsDeliveredUnchangedAtOnce) {
    auto req = request({{"asset_url", url("/img.png")}});
    service->didReceiveNotificationRequest(req, deliveries.handler());
    ASSERT_EQ(deliveries.count(), 1u);  // before the call returned
    auto content = deliveries.waitForFirst();
    EXPECT_EQ(*content, *req->content());
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(watcher->lines.size(), 1u);
    EXPECT_NE(watcher->lines[0].message.find("Notification identifier is missing"), std::string::npos);
    EXPECT_EQ(watcher->lines[0].file, "WRFNotificationService");
    EXPECT_EQ(watcher->lines[0].category, "WrenfallNotificationService");
}

// "_lpn" stands in for the identifier. With no URLs neither fetch can fail, so the edit counts as
// successful, yet the content keeps its original title, body and category.
TEST_F(WRFNotificationServiceTest, LpnIdentifierWithoutURLsKeepsTheContent) {
    auto content = run({{"_lpn", "lpn-7"}, {"extra", 1}});
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->title(), "T");
    EXPECT_EQ(content->body(), "B");
    EXPECT_EQ(content->categoryIdentifier(), "original");
    EXPECT_TRUE(content->attachments().empty());
    auto events = usageEvents();
    ASSERT_EQ(events.size(), 2u);
    // Both reports carry the identifier taken from "_lpn".
    for (const auto& e : events) EXPECT_EQ(*e.find("identifier"), ox::Value("lpn-7"));
    for (const auto& e : events) {
        if (*e.find("event")->string() == "push_notification_edited") {
            EXPECT_EQ(*e.find("is_successful"), ox::Value(true));
        }
    }
}

// Each case uses its own notification_id. Cases where one fetch succeeds still expect the
// untouched content, because a single failure drops the entire rewrite. Non-text values, file
// URLs, unparseable text and non-http(s) schemes all count as failures.
TEST_F(WRFNotificationServiceTest, AnyFetchFailureDropsTheWholeRewrite) {
    server.serveStatus("/missing.png", 404, "<html>not found</html>", "text/html");
    server.serveStatus("/missing.json", 404, "<html>not found</html>", "text/html");
    const struct {
        const char* name;
        ox::Dictionary payload;
        const char* logged;
    } cases[] = {
        {"asset 404", {{"notification_id", "a"}, {"asset_url", url("/missing.png")}, {"localization_url", url("/l10n.json")}},
         "Failed to set asset: "},
        {"localization 404", {{"notification_id", "b"}, {"asset_url", url("/img.png")}, {"localization_url", url("/missing.json")}},
         "Failed to set localizations: "},
        {"asset not text", {{"notification_id", "c"}, {"asset_url", 42}}, "Failed to set asset: "},
        {"asset local file", {{"notification_id", "d"}, {"LP_URL", "file:///etc/passwd"}}, "Failed to set asset: "},
        {"asset no URL", {{"notification_id", "e"}, {"asset_url", "not a url"}}, "Failed to set asset: "},
        {"localization bad scheme", {{"notification_id", "f"}, {"localization_url", "ftp://127.0.0.1/x.json"}},
         "Failed to set localizations: "},
    };
    for (const auto& c : cases) {
        Deliveries local;
        // Counting the usage requests before the case means only this case's reports are scanned
        // below.
        auto before = server.requestsTo("/usage").size();
        service->didReceiveNotificationRequest(request(c.payload), local.handler());
        auto content = local.waitForFirst();
        ASSERT_NE(content, nullptr) << c.name;
        EXPECT_EQ(content->title(), "T") << c.name;
        EXPECT_EQ(content->subtitle(), "S") << c.name;
        EXPECT_EQ(content->body(), "B") << c.name;
        EXPECT_TRUE(content->attachments().empty()) << c.name;
        EXPECT_EQ(content->categoryIdentifier(), "original") << c.name;
        EXPECT_TRUE(watcher->waitFor(c.logged)) << c.name;
        ASSERT_TRUE(server.waitForRequests(server.requests().size()));
        auto usage = server.requestsTo("/usage");
        // The search looks for the literal compact text "is_successful":false, with no space after
        // the colon, in the report bodies.
        bool sawFailure = false;
        for (std::size_t i = before; i < usage.size(); ++i)
            if (usage[i].body.find("\"is_successful\":false") != std::string::npos) sawFailure = true;
        EXPECT_TRUE(sawFailure) << c.name;
    }
    // Nothing outside http(s) was read.
    for (const auto& line : watcher->messages()) EXPECT_EQ(line.find("root:"), std::string::npos);
}

// With "de" preferred, /en-only.json has no "de" entry and falls back to "en". The missing
// subtitle and body become empty strings rather than keeping "S" and "B".
TEST_F(WRFNotificationServiceTest, LanguageFallsBackToEnglishAndFailsWithoutEither) {
    ox::Locale::setPreferredLanguages(std::vector<std::string>{"de"});
    server.serveText("/en-only.json", R"({"en": {"title": "Only English"}})", "application/json");
    server.serveText("/fr-only.json", R"({"fr": {"title": "Bonjour"}})", "application/json");
    server.serveText("/not-object.json", R"(["en"])", "application/json");
    server.serveText("/bad-value.json", R"({"de": {"title": 5}})", "application/json");

    auto content = run({{"notification_id", "x"}, {"localization_url", url("/en-only.json")}});
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->title(), "Only English");
    EXPECT_EQ(content->subtitle(), "");
    EXPECT_EQ(content->body(), "");

    // The three ways localization can fail: neither the preferred language nor "en" is present,
    // the top level is an array, or a value is a number.
    const struct {
        const char* path;
        const char* description;
    } failures[] = {
        {"/fr-only.json", "Failed retrieve payload localizations"},
        {"/not-object.json", "Localization document is not a JSON object"},
        {"/bad-value.json", "Localization value for \"title\" is not text"},
    };
    // The descriptions are distinct, so each one is found only if its own case logged it, even
    // though the prefix wait can be satisfied by an earlier iteration's line.
    for (const auto& f : failures) {
        Deliveries local;
        service->didReceiveNotificationRequest(request({{"notification_id", "y"}, {"localization_url", url(f.path)}}),
                                               local.handler());
        auto failed = local.waitForFirst();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->title(), "T") << f.path;
        EXPECT_TRUE(watcher->waitFor(std::string("Failed to set localizations: ")));
        bool found = false;
        for (const auto& m : watcher->messages()) found |= m.find(f.description) != std::string::npos;
        EXPECT_TRUE(found) << f.description;
    }
}

// "/image" has no extension in its URL, so the ".png" extension must come from the image/png
// response type.
TEST_F(WRFNotificationServiceTest, ExtensionComesFromTheURLElseTheMIMEType) {
    auto content = run({{"notification_id", "m"}, {"asset_url", url("/image")}});
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(content->attachments().size(), 1u);
    EXPECT_EQ(fs::path(content->attachments()[0]->URL().filePath()).extension(), ".png");

    // An octet-stream response maps to no extension, so the asset step fails and no attachment is
    // added.
    server.serveText("/clip.bin", "plain words", "application/octet-stream");
    Deliveries local;
    service->didReceiveNotificationRequest(request({{"notification_id", "u"}, {"asset_url", url("/clip.bin")}}),
                                           local.handler());
    auto unsupported = local.waitForFirst();
    ASSERT_NE(unsupported, nullptr);
    EXPECT_TRUE(unsupported->attachments().empty());
    EXPECT_TRUE(watcher->waitFor("Failed to set asset: "));

    const struct {
        std::optional<std::string> type;
        const char* extension;
    } table[] = {{"image/jpeg", "jpg"}, {"image/gif", "gif"}, {"image/png", "png"},
                 {"image/PNG", ""},     {"video/mp4", ""},    {std::nullopt, ""}};
    for (const auto& t : table) EXPECT_EQ(WRFNotificationService::extensionFromFileType(t.type), t.extension);
}

TEST_F(WRFNotificationServiceTest, ExpiryDeliversOnceAndTheNormalPathNeverAgain) {
    // The gateway refuses connections, so each report ends with a logged failure
    // on the analytics session's queue; the edited one is followed by delivery.
    WRFAnalyticsService::setUsageGatewayURLOverride("http://127.0.0.1:1");
    // The localization takes 1500 ms, so the expiry notice right after the request arrives long
    // before the join. It delivers the untouched content synchronously.
    server.serveDelayed("/slow.json", 1500ms, kLocalizations, "application/json");
    auto req = request({{"notification_id", "slow"}, {"localization_url", url("/slow.json")}});
    service->didReceiveNotificationRequest(req, deliveries.handler());
    service->serviceExtensionTimeWillExpire();
    ASSERT_EQ(deliveries.count(), 1u);
    EXPECT_EQ(*deliveries.waitForFirst(), *req->content());

    // The edited report follows the join and fails against port 1. Running an empty block
    // synchronously on the delegate queue ensures that completion has finished before counting.
    ASSERT_TRUE(watcher->waitFor("Failed to send edited event with error: "));
    service->analyticsService()->session()->delegateQueue()->sync([] {});  // the completion has finished
    EXPECT_EQ(deliveries.count(), 1u);
    // The request is no longer pending, so a second expiry notice delivers nothing more.
    service->serviceExtensionTimeWillExpire();
    EXPECT_EQ(deliveries.count(), 1u);
    // The snapshot handed out is not changed by the late join.
    EXPECT_EQ(deliveries.waitForFirst()->title(), "T");
}

// After the expiry notice the fetches still run; invalidation cancels them,
// leaves no download behind and waits for every completion, and a request
// arriving afterwards is delivered unchanged at once.
TEST_F(WRFNotificationServiceTest, InvalidationCancelsWorkInFlightAndRefusesLaterRequests) {
    // Far longer than the wait below: only cancelling ends these in time.
    server.serveDelayed("/stalled.png", 60s, kPNG, "image/png");
    // With 60-second responses, only cancellation can let invalidation return within its 20-second
    // deadline.
    server.serveDelayed("/stalled.json", 60s, kLocalizations, "application/json");
    auto req = request({{"notification_id", "late"},
                        {"asset_url", url("/stalled.png")},
                        {"localization_url", url("/stalled.json")}});
    service->didReceiveNotificationRequest(req, deliveries.handler());
    // Three requests seen by the server means the work is in flight when expiry and invalidation
    // arrive.
    ASSERT_TRUE(server.waitForRequests(3));
    service->serviceExtensionTimeWillExpire();
    ASSERT_EQ(deliveries.count(), 1u);

    // The cancelled download ends as a logged asset failure. No regular file may remain anywhere
    // under tmp, so an unfinished download leaves nothing behind.
    EXPECT_TRUE(service->invalidateAndWait(std::chrono::steady_clock::now() + 20s));
    EXPECT_TRUE(watcher->waitFor("Failed to set asset: "));
    for (const auto& entry : fs::recursive_directory_iterator(container.path() / "tmp"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();

    // After invalidation the request is delivered synchronously, which the count of two right
    // after the call shows. A "shutting down" line is logged and the localization URL is never
    // fetched.
    auto later = request({{"notification_id", "after"}, {"localization_url", url("/l10n.json")}}, "Later");
    service->didReceiveNotificationRequest(later, deliveries.handler());
    ASSERT_EQ(deliveries.count(), 2u);
    const auto messages = watcher->messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("The service is shutting down") != std::string::npos; }));
    EXPECT_EQ(server.requestsTo("/l10n.json").size(), 0u);
}

// A container the reporting side cannot use turns reporting off; the
// notifications are still rewritten and delivered, and the failure is logged.
TEST_F(WRFNotificationServiceTest, ReportingThatCannotStoreNeitherAbortsNorStopsDelivery) {
    // A regular file stands where a folder on the container path must be, so the container cannot
    // be created. make() then logs that reporting is off and leaves no analytics configuration.
    std::ofstream(container.path() / "plain-file") << "x";
    ox::ApplicationContainer::setContainerPath(container.path() / "plain-file" / "container");
    ox::Analytics::resetConfiguration();
    auto unreported = WRFNotificationService::make();
    EXPECT_TRUE(watcher->waitFor("Analytics and crash reporting are off: "));
    EXPECT_FALSE(ox::Analytics::configuration());

    unreported->didReceiveNotificationRequest(request({{"notification_id", "n"}, {"localization_url", url("/l10n.json")}}),
                                              deliveries.handler());
    auto content = deliveries.waitForFirst();
    ASSERT_NE(content, nullptr);
    // The rewrite still happens without reporting. This second service is invalidated here because
    // TearDown only handles the fixture's service.
    EXPECT_EQ(content->title(), "Hello");
    EXPECT_TRUE(unreported->invalidateAndWait(std::chrono::steady_clock::now() + 20s));
}

// A folder of the container swapped for a link to elsewhere while a request
// runs once put the attachment there (16 of them in one run). Swapped just
// before the download file is made, or just before it is moved into tmp,
// nothing lands outside the container.
TEST_F(WRFNotificationServiceTest, AFolderSwappedForALinkMidRequestPutsNothingOutsideTheContainer) {
    // The outside folder mirrors the container's tmp/downloads layout, so any write that followed
    // the link would land in it and be found below.
    ox::testing::TempDir outside;
    fs::create_directories(outside.path() / "downloads");
    const fs::path tmp = container.path() / "tmp";
    // A std::list keeps each round's Deliveries at a fixed address, which the handler's captured
    // `this` needs while a later round adds another.
    std::list<Deliveries> rounds;
    for (const char* step : {"download.creating", "attachment.moving"}) {
        SCOPED_TRACE(step);
        std::atomic<bool> swapped{false};
        // The crash-point handler receives the name of each point reached. exchange(true) makes
        // the swap happen at most once per round, even if the point is reached again or from two
        // threads. The real tmp is moved aside and a link to outside takes its place.
        ox::CrashPoint::setHandlerForTesting([&, step](std::string_view reached) {
            if (reached != step || swapped.exchange(true)) return;
            fs::rename(tmp, container.path() / "tmp.moved");
            fs::create_directory_symlink(outside.path(), tmp);
        });
        ox::Dictionary payload{{"notification_id", "n"}, {"asset_url", url("/img.png")}};
        Deliveries& delivered = rounds.emplace_back();
        service->didReceiveNotificationRequest(request(std::move(payload)), delivered.handler());
        auto content = delivered.waitForFirst();
        // The handler is cleared before any assertion, so a failing ASSERT cannot leave it
        // installed for later code.
        ox::CrashPoint::setHandlerForTesting(nullptr);
        ASSERT_NE(content, nullptr);
        // swapped proves the named point was actually reached, so the check below is not empty by
        // default.
        EXPECT_TRUE(swapped);
        std::vector<fs::path> landed;
        for (const auto& entry : fs::recursive_directory_iterator(outside.path()))
            if (!entry.is_directory()) landed.push_back(entry.path());
        // gtest builds the message only on failure, so landed.front() is evaluated only when
        // something did land.
        EXPECT_TRUE(landed.empty()) << landed.front();
        // The folder back in place for the next round.
        fs::remove(tmp);
        fs::rename(container.path() / "tmp.moved", tmp);
    }
}

// Downloads a killed process left in the container are cleared when the next
// service starts; a file still being written (by another process sharing the
// container) is left alone.
TEST_F(WRFNotificationServiceTest, StartClearsDownloadsLeftByEarlierRuns) {
    // One leftover is aged by an hour and the other carries the current time. The check right
    // after make() shows the clearing is done by the time make() returns and spares a recently
    // written file.
    const fs::path downloads = container.path() / "tmp" / "downloads";
    fs::create_directories(downloads);
    std::ofstream(downloads / "ox-download-left") << "partial";
    std::ofstream(downloads / "ox-download-live") << "partial";
    fs::last_write_time(downloads / "ox-download-left", fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto next = WRFNotificationService::make();
    EXPECT_FALSE(fs::exists(downloads / "ox-download-left"));
    EXPECT_TRUE(fs::exists(downloads / "ox-download-live"));
    EXPECT_TRUE(next->invalidateAndWait(std::chrono::steady_clock::now() + 20s));
}

// With no URLs the normal path delivers. The later expiry notice finds nothing pending and calls
// no handler.
TEST_F(WRFNotificationServiceTest, NormalDeliveryIsNotRepeatedByALaterExpiry) {
    auto content = run({{"notification_id", "n"}});
    ASSERT_NE(content, nullptr);
    service->serviceExtensionTimeWillExpire();
    EXPECT_EQ(deliveries.count(), 1u);
}

// The first request waits 300 ms on its localization while the second, with no URLs, finishes at
// once. The first still gets its own localized title although the second became the latest
// request, and each handler runs exactly once.
TEST_F(WRFNotificationServiceTest, OverlappingRequestsKeepTheirOwnState) {
    server.serveDelayed("/slow.json", 300ms, kLocalizations, "application/json");
    Deliveries first, second;
    service->didReceiveNotificationRequest(
        request({{"notification_id", "1"}, {"localization_url", url("/slow.json")}}, "first"), first.handler());
    service->didReceiveNotificationRequest(request({{"notification_id", "2"}}, "second"), second.handler());
    auto a = first.waitForFirst();
    auto b = second.waitForFirst();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->title(), "Hello");
    EXPECT_EQ(b->title(), "second");
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 1u);
}

// A 404 asset produces both an error report in the service's error domain and a log entry holding
// the formatted ERROR line.
TEST_F(WRFNotificationServiceTest, ErrorLinesReachTheCrashReporter) {
    server.serveStatus("/missing.png", 404, "nope", "text/plain");
    run({{"notification_id", "c"}, {"asset_url", url("/missing.png")}});
    ASSERT_TRUE(watcher->waitFor("Failed to set asset: "));
    auto entries = ox::CrashReporter::sharedInstance()->recordedEntries();
    ASSERT_TRUE(entries);
    bool report = false, line = false;
    for (const auto& e : *entries) {
        // Entries without a textual "type" are skipped.
        const std::string* type = e.find("type") ? e.find("type")->string() : nullptr;
        if (!type) continue;
        if (*type == "error" && e.find("domain") &&
            *e.find("domain") == ox::Value("com.orrimax.Wrenfall.ERROR.WRFNotificationService"))
            report = true;
        if (*type == "log" && e.find("message")->string()->find("[ERROR] [WRFNotificationService:") != std::string::npos)
            line = true;
    }
    EXPECT_TRUE(report);
    EXPECT_TRUE(line);
}

// Each service adds one target at the Error level while it lives and takes it away when destroyed.
// `another` goes out of scope each iteration, so the count returns to its starting value.
TEST_F(WRFNotificationServiceTest, AServiceTakesItsCrashReporterTargetAlong) {
    const auto errorTargets = [] {
        return ox::OXLogger::sharedLogger().targets()[static_cast<std::size_t>(ox::OXLogLevel::Error)].size();
    };
    const std::size_t before = errorTargets();
    for (int i = 0; i < 3; ++i) {
        auto another = WRFNotificationService::make();
        EXPECT_EQ(errorTargets(), before + 1);
    }
    EXPECT_EQ(errorTargets(), before);
}

}  // namespace
}  // namespace wrf
