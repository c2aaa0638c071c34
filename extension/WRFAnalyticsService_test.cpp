/*
 * Tests the service against a loopback HTTP server, with the sample bundle as main bundle and a
 * temporary directory as application container. Each fixture test starts with analytics
 * configured, "/usage" answering "{}", and the gateway override pointing at the server. TearDown
 * clears the override, analytics and container, so later tests see the defaults. send turns a
 * completion into a future with a 20 s wait, and received decodes every body posted to "/usage".
 */
#include "extension/WRFAnalyticsService.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "extension/WRFErrorCode.h"
#include "kit/errors/OXError.h"
#include "platform/analytics/Analytics.h"
#include "platform/bundle/ApplicationContainer.h"
#include "platform/bundle/Bundle.h"
#include "platform/json/JSONSerialization.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"

namespace wrf {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    bool success = false;
    ox::ErrorRef error;
};

class WRFAnalyticsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ox::ApplicationContainer::setContainerPath(container.path());
        ox::Bundle::setMainBundlePath(std::filesystem::path(OX_SOURCE_DIR) / "examples" / "WrenfallNotify.bundle");
        ox::Analytics::resetConfiguration();
        // ASSERT stops the test here when analytics cannot be configured, since the logged-event
        // checks depend on it.
        ASSERT_TRUE(ox::Analytics::configure());
        server.serveText("/usage", "{}", "application/json");
        // server.url("") is a plain-http loopback address, which usageEndpoint accepts.
        WRFAnalyticsService::setUsageGatewayURLOverride(server.url(""));
    }
    void TearDown() override {
        WRFAnalyticsService::setUsageGatewayURLOverride(std::nullopt);
        ox::Analytics::resetConfiguration();
        ox::ApplicationContainer::setContainerPath(std::nullopt);
    }

    Outcome send(const std::function<void(WRFReportCompletion)>& call) {
        // The promise sits in a shared_ptr because std::function needs a copyable callable, and
        // std::promise is move-only.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        call([promise](bool success, ox::ErrorRef error) { promise->set_value({success, std::move(error)}); });
        // A completion that never runs fails this check after 20 s.
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        return future.get();
    }
    std::vector<ox::Value> received() {
        std::vector<ox::Value> out;
        // Bodies that do not parse as JSON are left out, so only decoded events are counted.
        for (const auto& r : server.requestsTo("/usage"))
            if (auto v = ox::JSONSerialization::JSONObjectWithData(r.body)) out.push_back(*v);
        return out;
    }

    ox::testing::TempDir container;
    ox::testing::LoopbackServer server;
    WRFAnalyticsService service;
};

TEST_F(WRFAnalyticsServiceTest, EventsCarryTheBaseFieldsAndThePayloadMergedLast) {
    EXPECT_TRUE(send([&](auto c) { service.reportNotificationReceivedWithIdentifier("id-1", c); }).success);
    EXPECT_TRUE(send([&](auto c) { service.reportNotificationEditedWithIdentifier(ox::Value(77), false, c); }).success);
    EXPECT_TRUE(send([&](auto c) {
                    service.sendEventWithIdentifier("id-2", "custom", {{"platform", "android"}, {"extra", 1}}, c);
                }).success);
    auto events = received();
    ASSERT_EQ(events.size(), 3u);
    // Matches a four-digit year, month, day, then hours, minutes and seconds with three fractional
    // digits and a trailing Z, as the UTC formatter writes them.
    const std::regex timestamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    for (const auto& e : events) {
        EXPECT_EQ(*e.find("run_id"), ox::Value(service.runID().string()));
        EXPECT_TRUE(ox::UUID::parse(*e.find("event_id")->string()));
        EXPECT_TRUE(std::regex_match(*e.find("device_timestamp")->string(), timestamp)) << e.description();
        EXPECT_EQ(*e.find("ox_device_id"), *e.find("id_for_vendor"));
        EXPECT_TRUE(ox::UUID::parse(*e.find("ox_device_id")->string()));
        EXPECT_EQ(*e.find("app_identifier"), ox::Value("com.orrimax.Veldra-Wrenfall"));
        // "1.0" is the short version string of the sample bundle.
        EXPECT_EQ(*e.find("app_version"), ox::Value("1.0"));
    }
    EXPECT_NE(*events[0].find("event_id"), *events[1].find("event_id"));
    EXPECT_EQ(*events[0].find("event"), ox::Value("push_notification_received"));
    // The received event has no payload, so it carries no is_successful field.
    EXPECT_EQ(events[0].find("is_successful"), nullptr);
    EXPECT_EQ(*events[0].find("platform"), ox::Value("ios"));
    EXPECT_EQ(*events[1].find("event"), ox::Value("push_notification_edited"));
    EXPECT_EQ(*events[1].find("is_successful"), ox::Value(false));
    EXPECT_EQ(events[1].find("identifier")->kind(), ox::Value::Kind::Int);  // the payload's own type
    // The payload's "platform" replaces the base "ios" because payload keys are merged last.
    EXPECT_EQ(*events[2].find("platform"), ox::Value("android"));

    // Only a successful edit reaches the analytics service.
    auto logged = ox::Analytics::recordedEvents();
    ASSERT_TRUE(logged);
    std::vector<std::string> names;
    for (const auto& e : *logged) names.push_back(*e.find("name")->string());
    // The edit was reported with success false, so only the received event reached the analytics
    // log.
    EXPECT_EQ(names, std::vector<std::string>{"push_notification_received"});
}

TEST_F(WRFAnalyticsServiceTest, AnyAnswerIsSuccessAndTransportFailureIsAnError) {
    // A 500 answer still completes with success, as does an answer delayed by 300 ms below, since
    // only transport errors fail.
    server.serveStatus("/usage", 500, "oops");
    EXPECT_TRUE(send([&](auto c) { service.reportNotificationReceivedWithIdentifier("x", c); }).success);

    server.serveDelayed("/usage", 300ms, "{}");
    EXPECT_TRUE(send([&](auto c) { service.reportNotificationEditedWithIdentifier("x", true, c); }).success);

    // Nothing is expected to listen on loopback port 1. The resulting transport error comes back
    // wrapped in WRFErrorCodeUsageEventFailed with an NSURLErrorDomain error underneath.
    WRFAnalyticsService::setUsageGatewayURLOverride("http://127.0.0.1:1");
    Outcome refused = send([&](auto c) { service.reportNotificationReceivedWithIdentifier("x", c); });
    EXPECT_FALSE(refused.success);
    ASSERT_NE(refused.error, nullptr);
    EXPECT_EQ(refused.error->code(), WRFErrorCodeUsageEventFailed);
    ASSERT_NE(ox::ox_underlyingError(refused.error), nullptr);
    EXPECT_EQ(ox::ox_underlyingError(refused.error)->domain(), "NSURLErrorDomain");
    EXPECT_FALSE(ox::ox_errorCodeDescription(refused.error));
}

TEST_F(WRFAnalyticsServiceTest, GatewayMustBeHTTPSOrLoopback) {
    const struct {
        std::optional<std::string> setting;
        std::optional<std::string> endpoint;
    } cases[] = {
        {"https://usage.example.com", "https://usage.example.com/usage"},
        {"https://usage.example.com:8443/ignored/path?q=1", "https://usage.example.com:8443/usage"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/usage"},
        {"http://localhost", "http://localhost/usage"},
        {"http://[::1]:9", "http://[::1]:9/usage"},
        {"http://usage.example.com", std::nullopt},
        {"http://10.0.0.1", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"file:///tmp/sink", std::nullopt},
        {"usage.example.com", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // Refused rows are plain http to a non-loopback host, ftp to a loopback host, a file URL
    // without a host, a bare name without a scheme, an empty string and no setting at all.
    // Accepted rows show the path and query dropped and IPv6 brackets restored.
    for (const auto& c : cases) {
        ox::ErrorRef error;
        auto endpoint = WRFAnalyticsService::usageEndpoint(c.setting, &error);
        if (c.endpoint) {
            ASSERT_TRUE(endpoint) << c.setting.value_or("(none)");
            EXPECT_EQ(endpoint->absoluteString(), *c.endpoint);
        } else {
            EXPECT_FALSE(endpoint) << c.setting.value_or("(none)");
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code(), WRFErrorCodeUsageEventFailed);
        }
    }
    // An unusable gateway completes at once with the error and sends nothing.
    WRFAnalyticsService::setUsageGatewayURLOverride("http://usage.example.com");
    bool called = false;
    service.reportNotificationReceivedWithIdentifier("x", [&](bool success, ox::ErrorRef error) {
        called = true;
        EXPECT_FALSE(success);
        EXPECT_NE(ox::ox_errorDescription(error)->find("must use https"), std::string::npos);
    });
    // called is checked right after the call returns, which shows the completion ran
    // synchronously; the server saw no request.
    EXPECT_TRUE(called);
    EXPECT_TRUE(server.requests().empty());
}

// "none" turns gateway reporting off: reports succeed at once and nothing is
// posted; the sample bundle ships with that setting.
TEST_F(WRFAnalyticsServiceTest, GatewayNoneReportsSuccessAndSendsNothing) {
    for (const std::optional<std::string>& setting : {std::optional<std::string>(WRFUsageGatewayNone),
                                                      std::optional<std::string>()}) {
        // Both the "none" override and no override yield "none", the latter from the sample
        // bundle's Info.plist.
        WRFAnalyticsService::setUsageGatewayURLOverride(setting);  // absent: the sample bundle's Info.plist
        EXPECT_EQ(WRFAnalyticsService::usageGatewaySetting(), std::optional<std::string>(WRFUsageGatewayNone));
        int calls = 0;
        service.reportNotificationReceivedWithIdentifier("x", [&](bool success, ox::ErrorRef error) {
            ++calls;
            EXPECT_TRUE(success);
            EXPECT_EQ(error, nullptr);
        });
        service.reportNotificationEditedWithIdentifier("x", false, [&](bool success, ox::ErrorRef) {
            ++calls;
            EXPECT_TRUE(success);
        });
        // Both completions have already run when the calls return, so the count is 2 without
        // waiting; the edit reported with false still succeeds.
        EXPECT_EQ(calls, 2);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(WRFAnalyticsServiceTest, UnwritableEventFailsBeforeAnyRequest) {
    bool called = false;
    // A Bytes identifier cannot be written as JSON, so serialization fails before any request is
    // made.
    service.sendEventWithIdentifier(ox::Value(ox::Bytes{1, 2}), "e", {}, [&](bool success, ox::ErrorRef error) {
        called = true;
        EXPECT_FALSE(success);
        EXPECT_EQ(error->code(), WRFErrorCodeUsageEventFailed);
        // rfind from position 0 checks that the description starts with the prefix.
        EXPECT_EQ(ox::ox_errorDescription(error)->rfind("Failed to serialize event (", 0), 0u);
        EXPECT_NE(ox::ox_underlyingError(error), nullptr);
    });
    EXPECT_TRUE(called);
    EXPECT_TRUE(server.requests().empty());
}

// Runs without the fixture, so it sets and clears the container itself. The new container path
// also makes deviceIdentifier read again instead of returning a cached value.
TEST(WRFAnalyticsServiceDevice, NoVendorIdentifierSendsZeros) {
    // A container that cannot hold the identifier: a path under a regular file.
    ox::testing::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    ox::ApplicationContainer::setContainerPath(dir.path() / "file" / "container");
    // No vendor identifier could be obtained here, so the zero-UUID fallback is what gets sent.
    EXPECT_EQ(WRFAnalyticsService::deviceIdentifier(), "00000000-0000-0000-0000-000000000000");
    ox::ApplicationContainer::setContainerPath(std::nullopt);
}

}  // namespace
}  // namespace wrf
