/*
 * Tests the insecure-load decision over a table of policies and hosts. Also tests that an
 * exception domain takes precedence over arbitrary loads, and that a missing or non-dictionary
 * policy gives the strict result.
 */
#include "platform/net/AppTransportSecurity.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

// Builds a policy with one exception domain, stored as given, so lower-casing of domain names is
// tested too.
Dictionary exceptionFor(std::string domain, bool insecure, bool subdomains) {
    return Dictionary{{"NSExceptionDomains",
                       Dictionary{{std::move(domain), Dictionary{{"NSExceptionAllowsInsecureHTTPLoads", insecure},
                                                                 {"NSIncludesSubdomains", subdomains}}}}}};
}

TEST(AppTransportSecurityTest, DecidesInsecureLoadsPerHost) {
    struct Case {
        const char* name;
        Dictionary policy;
        const char* host;
        bool allowed;
    };
    // The v4-mapped case goes through the mapping in parseIP; the look-alike fails parsing and is
    // not localhost, so it is refused.
    const Case cases[] = {
        {"strict refuses a public host", {}, "cdn.example.com", false},
        {"loopback name", {}, "localhost", true},
        {"loopback v4 range", {}, "127.0.0.2", true},
        {"loopback v6", {}, "::1", true},
        {"v4-mapped loopback", {}, "::ffff:127.0.0.1", true},
        {"look-alike is not loopback", {}, "127.0.0.1.example.com", false},
        {"arbitrary loads", {{"NSAllowsArbitraryLoads", true}}, "cdn.example.com", true},
        {"arbitrary loads ignored beside local networking",
         {{"NSAllowsArbitraryLoads", true}, {"NSAllowsLocalNetworking", false}}, "cdn.example.com", false},
        {"local networking: unqualified", {{"NSAllowsLocalNetworking", true}}, "printer", true},
        {"local networking: .local", {{"NSAllowsLocalNetworking", true}}, "nas.local", true},
        {"local networking: private address", {{"NSAllowsLocalNetworking", true}}, "192.168.1.20", true},
        {"local networking: public name", {{"NSAllowsLocalNetworking", true}}, "cdn.example.com", false},
        {"local networking: public address", {{"NSAllowsLocalNetworking", true}}, "8.8.8.8", false},
        {"exception domain itself", exceptionFor("Example.com", true, false), "example.com", true},
        {"exception without subdomains", exceptionFor("example.com", true, false), "cdn.example.com", false},
        {"exception with subdomains", exceptionFor("example.com", true, true), "cdn.example.com", true},
        {"suffix is not a subdomain", exceptionFor("example.com", true, true), "badexample.com", false},
        {"wrongly typed flag counts as absent", {{"NSAllowsArbitraryLoads", "YES"}}, "cdn.example.com", false},
    };
    for (const auto& c : cases) {
        // Each case builds its own policy, so no case depends on another or on the process
        // default.
        auto policy = AppTransportSecurity::fromDictionary(c.policy);
        EXPECT_EQ(policy.allowsInsecureLoad(c.host), c.allowed) << c.name;
    }
}

TEST(AppTransportSecurityTest, ExceptionDomainOverridesArbitraryLoads) {
    Dictionary d = exceptionFor("example.com", false, true);
    d["NSAllowsArbitraryLoads"] = true;
    auto policy = AppTransportSecurity::fromDictionary(d);
    // The exception covers subdomains and refuses insecure loads, so it wins over
    // NSAllowsArbitraryLoads for api.example.com, while other.org still gets arbitrary loads.
    EXPECT_FALSE(policy.allowsInsecureLoad("api.example.com"));
    EXPECT_TRUE(policy.allowsInsecureLoad("other.org"));
}

TEST(AppTransportSecurityTest, NonDictionaryGivesStrictPolicy) {
    // A value that is no dictionary makes the pointer overload return the strict default.
    Value notADictionary("NSAllowsArbitraryLoads");
    EXPECT_FALSE(AppTransportSecurity::fromDictionary(&notADictionary).allowsInsecureLoad("example.com"));
    EXPECT_FALSE(AppTransportSecurity::fromDictionary(nullptr).allowsInsecureLoad("example.com"));
}

}  // namespace
}  // namespace ox
