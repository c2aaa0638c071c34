/*
 * Tests the look-up rules, the kind table's coverage, per-device caching across threads, the
 * uname-backed default device and the idiom callbacks. Each case builds its own Device through
 * deviceWith, so results do not depend on the host, except where the test reads uname directly.
 */
#include "kit/foundation/OXDeviceProperties.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/system/ProcessInfo.h"
#include "testing/Raised.h"

namespace ox {
namespace {

// Builds a device from a description. The default model "Linux" and the unspecified idiom keep the
// simulator and idiom rules out of play unless a case sets them.
Device deviceWith(std::string machine, std::string model = "Linux",
                  UserInterfaceIdiom idiom = UserInterfaceIdiom::Unspecified) {
    Device::Description d;
    d.machine = std::move(machine);
    d.model = std::move(model);
    d.userInterfaceIdiom = idiom;
    return Device(d);
}

TEST(OXDevicePropertiesTest, FindsTheKindByExactNameThenPrefixThenSimulatorRule) {
    struct Case {
        const char* platform;
        const char* model;
        UIDeviceKind kind;
        const char* name;
        double ppi;
    };
    // Each row gives the platform name, the model, and the expected kind, name and ppi. The
    // trailing comments mark the exact-name, case and simulator edge cases.
    const Case cases[] = {
        {"iPhone14,2", "iPhone", UIDeviceKindIPhone13Pro, "UIDeviceKindIPhone13Pro", 460},
        {"iPhone1,1", "iPhone", UIDeviceKindIPhone1, "UIDeviceKindIPhone1", 163},
        {"iPhone3", "iPhone", UIDeviceKindIPhone4, "UIDeviceKindIPhone4", 326},
        {"iPhone3,1", "iPhone", UIDeviceKindUnknownIPhone, "UIDeviceKindUnknownIPhone", 326},  // only "iPhone3" exactly
        {"iPhone99,1", "iPhone", UIDeviceKindUnknownIPhone, "UIDeviceKindUnknownIPhone", 326},
        {"iPad13,19", "iPad", UIDeviceKindIPad10G, "UIDeviceKindIPad10G", 264},
        {"iPad99,1", "iPad", UIDeviceKindUnknownIPad, "UIDeviceKindUnknownIPad", 264},
        {"iPod9,1", "iPod", UIDeviceKindIPod7G, "UIDeviceKindIPod7G", 326},
        {"iPod99,1", "iPod", UIDeviceKindUnknownIPod, "UIDeviceKindUnknownIPod", 326},
        {"AppleTV11,1", "TV", UIDeviceKindAppleTV4K2G, "UIDeviceKindAppleTV4K2G", 326},
        {"AppleTV99,1", "TV", UIDeviceKindUnknownAppleTV, "UIDeviceKindUnknownAppleTV", 326},
        {"iphone14,2", "iPhone", UIDeviceKindUnknownDevice, "UIDeviceKindUnknownDevice", 326},  // case counts
        {"aarch64", "Linux", UIDeviceKindUnknownDevice, "UIDeviceKindUnknownDevice", 326},
        {"", "Linux", UIDeviceKindUnknownDevice, "UIDeviceKindUnknownDevice", 326},
        {"x86_64", "Linux", UIDeviceKindSimulatorIPhone, "UIDeviceKindSimulatorIPhone", 326},
        {"arm64", "iPad Pro", UIDeviceKindSimulatorIPad, "UIDeviceKindSimulatorIPad", 264},
        {"x86_64", "iPad", UIDeviceKindSimulatorIPad, "UIDeviceKindSimulatorIPad", 264},
        {"iPad4,1", "iPad", UIDeviceKindIPadAir1G, "UIDeviceKindIPadAir1G", 264},  // the simulator rule is for simulators only
    };
    for (const Case& c : cases) {
        // A fresh Device per case means each look-up fills its own cache instead of reusing an
        // earlier result.
        auto p = ox_deviceProperties(deviceWith(c.platform, c.model));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->platformName(), c.platform);
        EXPECT_EQ(p->deviceKind(), c.kind) << c.platform;
        EXPECT_EQ(p->deviceKindString(), c.name) << c.platform;
        EXPECT_EQ(p->pixelsPerInch(), c.ppi) << c.platform;
    }
}

TEST(OXDevicePropertiesTest, TheTableCoversEveryKindAndEveryNameMapsBack) {
    std::set<std::string> names;
    // Collecting the name of every kind from 0 to 111 into a set and finding 112 entries shows
    // that every row's name is distinct.
    for (std::uint64_t k = 0; k <= UIDeviceKindUnknownDevice; ++k) names.insert(OXDeviceProperties::nameOfKind(k));
    // Kind 0's name is also what a kind outside 1…111 gets.
    EXPECT_EQ(names.size(), 112u);
    EXPECT_EQ(OXDeviceProperties::nameOfKind(112), "UIDeviceKindIPhone1");
    EXPECT_EQ(OXDeviceProperties::pixelsPerInchOfKind(UIDeviceKindUnknownAppleTV), 326);
    EXPECT_EQ(OXDeviceProperties::pixelsPerInchOfKind(UIDeviceKindUnknownIPad), 264);
    // A kind far beyond the enum still yields the 326 default rather than reading past the table.
    EXPECT_EQ(OXDeviceProperties::pixelsPerInchOfKind(1000), 326);
}

TEST(OXDevicePropertiesTest, IsAValueObjectComputedOncePerDevice) {
    Device device = deviceWith("iPhone13,1");
    std::vector<std::shared_ptr<const OXDeviceProperties>> seen(8);
    std::vector<std::thread> threads;
    // Eight threads query the same device at once, and all must get the same pointer, showing that
    // the factory ran once.
    for (auto& slot : seen) threads.emplace_back([&] { slot = ox_deviceProperties(device); });
    for (auto& t : threads) t.join();
    for (const auto& p : seen) EXPECT_EQ(p.get(), seen[0].get());  // one cached object

    // propertiesForPlatformName bypasses the cache and builds a new object, so the pointer differs
    // while equality and hash match. A different platform name, and so a different kind, must
    // compare unequal.
    auto same = OXDeviceProperties::propertiesForPlatformName("iPhone13,1", "iPhone");
    EXPECT_NE(same.get(), seen[0].get());
    EXPECT_TRUE(same->isEqual(*seen[0]));
    EXPECT_EQ(same->hash(), seen[0]->hash());
    EXPECT_FALSE(same->isEqual(*OXDeviceProperties::propertiesForPlatformName("iPhone13,2", "iPhone")));
    EXPECT_NE(same->description().find("deviceKindString: UIDeviceKindIPhone12Mini"), std::string::npos)
        << same->description();
}

// The default argument Device::current() must report uname's machine field, and two calls on it
// must return the same cached object.
TEST(OXDevicePropertiesTest, ThisMachineIsNamedByUname) {
    struct utsname u {};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(ox_platformName(), u.machine);
    EXPECT_EQ(ox_deviceProperties().get(), ox_deviceProperties().get());
    EXPECT_EQ(ox_physicalMemory(), ProcessInfo::physicalMemory());
    EXPECT_GT(ox_physicalMemory(), 0u);
}

TEST(OXDevicePropertiesTest, IdiomCallbacks) {
    const Device phone = deviceWith("iPhone14,2", "iPhone", UserInterfaceIdiom::Phone);
    const Device pad = deviceWith("iPad14,1", "iPad", UserInterfaceIdiom::Pad);
    const Device tv = deviceWith("AppleTV6,2", "TV", UserInterfaceIdiom::TV);
    struct Case {
        const Device* device;
        const char* expected;  // p: ox_iPhone, a: ox_iPad, P/A: ox_iPhoneiPad
    };
    // Expected call letters per device: the phone gets p and P, the pad gets a and A, and the TV
    // idiom gets nothing.
    const Case cases[] = {{&phone, "pP"}, {&pad, "aA"}, {&tv, ""}};
    for (const Case& c : cases) {
        std::string calls;
        ox_iPhone([&] { calls += 'p'; }, *c.device);
        ox_iPad([&] { calls += 'a'; }, *c.device);
        ox_iPhoneiPad([&] { calls += 'P'; }, [&] { calls += 'A'; }, *c.device);
        EXPECT_EQ(calls, c.expected) << c.device->machine();
        EXPECT_EQ(ox_isPhoneIdiom(*c.device), c.device == &phone);
        EXPECT_EQ(ox_isPadIdiom(*c.device), c.device == &pad);
    }
    ox_iPhone(nullptr, phone);  // accepted, does nothing

    // none is an empty callback and some a do-nothing one. Each raising case passes exactly one
    // empty callback, so the reason names that parameter.
    const std::function<void()> none, some = [] {};
    const std::pair<std::function<void()>, std::string> raising[] = {
        {[&] { ox_iPad(none, pad); },
         "Parameter assertion failure: block in -[UIDevice(Hardware) ox_iPad:] on line UIDevice+Hardware:597. "},
        {[&] { ox_iPhoneiPad(none, some, phone); },
         "Parameter assertion failure: iPhoneBlock in -[UIDevice(Hardware) ox_iPhone:iPad:] on line UIDevice+Hardware:607. "},
        {[&] { ox_iPhoneiPad(some, none, phone); },
         "Parameter assertion failure: iPadBlock in -[UIDevice(Hardware) ox_iPhone:iPad:] on line UIDevice+Hardware:608. "},
    };
    for (const auto& [call, reason] : raising) {
        // The reason text is built from the parameter, method, file and line passed to
        // raiseParameterAssertion, in the format shown.
        Exception e = ox::testing::raised(call);
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_EQ(e.reason(), reason);
    }
    // 326 / 2 = 163.
    EXPECT_EQ(ox_pointsPerInchForPixelsPerInch(326, 2), 163);
}

}  // namespace
}  // namespace ox
