/*
 * Tests the dismissers: repeat calls on the custom one, the single-registration rule and argument
 * checks for both, and the composition's fire-once rule across a table of firing orders. Further
 * cases cover a composition that has been destroyed, a member that refuses registration, nesting,
 * and members completing the composition from racing threads.
 */
#include "kit/ui/OXLaunchScreenDismisser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "testing/Raised.h"

namespace ox {
namespace {

using Custom = OXLaunchScreenCustomDismisser;
using Composition = OXLaunchScreenCompositionDismisser;

// Each call returns fresh dismissers with no callback registered.
std::vector<std::shared_ptr<Custom>> customDismissers(std::size_t n) {
    std::vector<std::shared_ptr<Custom>> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::make_shared<Custom>());
    return out;
}

// This converts to the composition's vector of base-class pointers.
Composition::Dismissers members(const std::vector<std::shared_ptr<Custom>>& customs) {
    return {customs.begin(), customs.end()};
}

TEST(OXLaunchScreenDismisserTest, CustomDismisserCallsItsCallbackEachTimeOnceRegistered) {
    Custom d;
    d.dismiss();  // nothing registered: nothing happens
    int calls = 0;
    d.registerDismissBlock([&] { ++calls; });
    d.dismiss();
    d.dismiss();
    EXPECT_EQ(calls, 2);
    ASSERT_TRUE(d.dismissBlock());
}

TEST(OXLaunchScreenDismisserTest, RegisteringTwiceRaisesAndKeepsTheFirstCallback) {
    // The reason is checked in three parts: the "Assertion failure: " prefix, the method
    // descriptor in the middle, and the shared message at the end.
    auto checkSecondRegistrationRaises = [](OXLaunchScreenDismisser& d, const std::string& cls) {
        SCOPED_TRACE(cls);
        d.registerDismissBlock([] {});
        Exception e = testing::raised([&] { d.registerDismissBlock([] {}); });
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_NE(e.reason().find("-[" + cls + " registerDismissBlock:]"), std::string::npos) << e.reason();
        EXPECT_TRUE(e.reason().ends_with(". Cannot register a dismiss block more than once")) << e.reason();
        EXPECT_TRUE(e.reason().starts_with("Assertion failure: ")) << e.reason();
    };

    // This shows that a refused second registration leaves the first callback in place.
    Custom custom;
    int firstCalls = 0;
    custom.registerDismissBlock([&] { ++firstCalls; });
    EXPECT_EQ(testing::raised([&] { custom.registerDismissBlock([] {}); }).name(), NSInternalInconsistencyException);
    custom.dismiss();
    EXPECT_EQ(firstCalls, 1);

    Custom other;
    checkSecondRegistrationRaises(other, "OXLaunchScreenCustomDismisser");
    // A composition with no members still accepts one registration and records it.
    auto composition = Composition::initWithDismissers({});
    checkSecondRegistrationRaises(*composition, "OXLaunchScreenCompositionDismisser");
    EXPECT_TRUE(composition->didRegisterDismissBlock());

    // Absent arguments are the caller's mistake.
    EXPECT_EQ(testing::raised([] { Custom().registerDismissBlock(nullptr); }).name(), NSInvalidArgumentException);
    EXPECT_EQ(testing::raised([] { Composition::initWithDismissers({}) ->registerDismissBlock(nullptr); }).name(),
              NSInvalidArgumentException);
    // A null member is refused at construction, before any callback is registered.
    EXPECT_EQ(testing::raised([] { Composition::initWithDismissers({std::make_shared<Custom>(), nullptr}); }).name(),
              NSInvalidArgumentException);
}

// Which members are told to dismiss, in order, and after which step the
// composition's callback has been called (once) — or never.
TEST(OXLaunchScreenDismisserTest, CompositionFiresOnceAfterEveryMemberFired) {
    struct Case {
        const char* name;
        std::size_t memberCount;
        std::vector<std::size_t> fired;
        int firesAtStep;  // -1: never
    };
    // Each case gives the member fired at each step. firesAtStep is the first step after which the
    // callback must have run once; it counts from zero.
    const Case cases[] = {
        {"in list order", 2, {0, 1}, 1},
        {"in reverse order", 2, {1, 0}, 1},
        {"one member twice first", 2, {0, 0, 1}, 2},
        {"one member twice, the other never", 2, {1, 1}, -1},
        {"every member again afterwards", 2, {1, 0, 0, 1, 1}, 1},
        {"a single member", 1, {0, 0}, 0},
        {"three members", 3, {2, 0, 2, 1, 0}, 3},
        {"no members", 0, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto customs = customDismissers(c.memberCount);
        auto composition = Composition::initWithDismissers(members(customs));
        int calls = 0;
        composition->registerDismissBlock([&] { ++calls; });
        for (std::size_t step = 0; step < c.fired.size(); ++step) {
            customs[c.fired[step]]->dismiss();
            // For example, in "one member twice first" (steps 0, 0, 1 with firesAtStep 2), the
            // expected calls are 0, 0, then 1.
            const int expected = c.firesAtStep >= 0 && static_cast<int>(step) >= c.firesAtStep ? 1 : 0;
            ASSERT_EQ(calls, expected) << "after step " << step;
            EXPECT_EQ(composition->didDismiss(), expected == 1);
        }
        // For "no members", the loop runs no steps, so only this final check applies.
        EXPECT_EQ(calls, c.firesAtStep >= 0 ? 1 : 0);
    }
}

// The composition is destroyed at the closing brace while its members keep their callbacks; later
// fires find the weak pointer dead.
TEST(OXLaunchScreenDismisserTest, CompositionThatIsGoneNeverFiresAndMembersMayOutliveIt) {
    auto customs = customDismissers(2);
    int calls = 0;
    {
        auto composition = Composition::initWithDismissers(members(customs));
        composition->registerDismissBlock([&] { ++calls; });
        customs[0]->dismiss();
    }
    customs[1]->dismiss();
    customs[0]->dismiss();
    EXPECT_EQ(calls, 0);
}

// customs[0] gets the composition's callback before customs[1] raises, since members are asked in
// list order.
TEST(OXLaunchScreenDismisserTest, MemberThatRefusesRegistrationRaisesThroughTheComposition) {
    auto customs = customDismissers(2);
    customs[1]->registerDismissBlock([] {});
    auto composition = Composition::initWithDismissers(members(customs));
    EXPECT_EQ(testing::raised([&] { composition->registerDismissBlock([] {}); }).reason().find(
                  "Cannot register a dismiss block more than once") != std::string::npos,
              true);
}

// The inner composition fires once both inner members have fired, and that completes the outer one
// only at inner[1].
TEST(OXLaunchScreenDismisserTest, CompositionsNest) {
    auto inner = customDismissers(2);
    auto outerMember = std::make_shared<Custom>();
    auto innerComposition = Composition::initWithDismissers(members(inner));
    auto outer = Composition::initWithDismissers({innerComposition, outerMember});
    int calls = 0;
    outer->registerDismissBlock([&] { ++calls; });
    inner[0]->dismiss();
    outerMember->dismiss();
    EXPECT_EQ(calls, 0);
    inner[1]->dismiss();
    EXPECT_EQ(calls, 1);
}

// Members fire from their own threads at once, each twice, in rounds; the
// callback must run exactly once per round, on one of the members' threads.
TEST(OXLaunchScreenDismisserTest, MembersFiringFromDifferentThreadsCallOnce) {
    // Twelve threads run, two per member, so every member fires twice at roughly the same moment.
    constexpr std::size_t kMembers = 6;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto customs = customDismissers(kMembers);
        auto composition = Composition::initWithDismissers(members(customs));
        std::atomic<int> calls{0};
        std::atomic<bool> onMemberThread{false};
        // Every thread writes its own id here before anyone dismisses, so the callback can test
        // whether it runs on a member thread.
        std::vector<std::thread::id> ids(kMembers * 2);
        composition->registerDismissBlock([&] {
            calls.fetch_add(1);
            for (const auto& id : ids) {
                if (id == std::this_thread::get_id()) {
                onMemberThread = true;
            }
            }
        });
        // idsKnown lets the main thread wait until every id is recorded. start then releases all
        // twelve threads together with the main thread.
        std::latch start(kMembers * 2 + 1);
        std::latch idsKnown(kMembers * 2);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kMembers * 2; ++t) {
            threads.emplace_back([&, t] {
                ids[t] = std::this_thread::get_id();
                idsKnown.count_down();
                start.arrive_and_wait();
                customs[t % kMembers]->dismiss();
            });
        }
        idsKnown.wait();
        start.arrive_and_wait();
        for (auto& th : threads) th.join();
        // Concurrent completions of the table still produce exactly one call, thanks to the
        // didDismiss_ exchange.
        ASSERT_EQ(calls.load(), 1) << "round " << round;
        EXPECT_TRUE(onMemberThread.load());
        EXPECT_TRUE(composition->didDismiss());
    }
}

}  // namespace
}  // namespace ox
