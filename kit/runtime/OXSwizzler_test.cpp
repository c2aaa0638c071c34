/*
 * Tests OXSwizzler end to end through calls by name: how a method is found or missed in each table
 * and mode, hooks stacking on earlier hooks, class-level methods, and swizzles racing calls or
 * nesting inside a replacement's `make`. Each test builds its own base and subclass with
 * OX_TEST_CLASSES, because a swizzle lasts for the process and would leak into any test that
 * shares a class. Most hooks wrap the previous implementation, so every expected answer is the
 * base method's result with each hook applied in order.
 */
#include "kit/runtime/OXSwizzler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <thread>

#include "kit/runtime/Object+DynamicDispatch.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

// Each test swizzles classes of its own: a swizzle lasts for the process.
#define OX_TEST_CLASSES(Base, Sub)                                                   \
    class Base : public Object {                                                     \
        OX_CLASS(Base, Object)                                                       \
    public:                                                                          \
        std::string greet(const std::string& who) const { return "hi " + who; }      \
        std::int64_t count() const { return 10; }                                    \
        static std::string make() { return #Base; }                                  \
    };                                                                               \
    class Sub : public Base {                                                        \
        OX_CLASS(Sub, Base)                                                          \
    public:                                                                          \
        std::string own() const { return "own"; }                                    \
    };                                                                               \
    OX_REGISTER_CLASS(Base, c) {                                                     \
        c.method("greet:", &Base::greet);                                            \
        c.method("count", &Base::count);                                             \
        c.classMethod("make", &Base::make);                                          \
    }                                                                                \
    OX_REGISTER_CLASS(Sub, c) { c.method("own", &Sub::own); }

// One class pair per test. The MissBase pair also serves the absent-hook test, and that test
// swizzles only `own` on MissSub.
OX_TEST_CLASSES(MissBase, MissSub)
OX_TEST_CLASSES(InhBase, InhSub)
OX_TEST_CLASSES(AddBase, AddSub)
OX_TEST_CLASSES(ClsBase, ClsSub)
OX_TEST_CLASSES(RaceBase, RaceSub)
OX_TEST_CLASSES(LockBase, LockSub)

OXSwizzler::Hook appending(std::string suffix) {
    // Captures `previous` by reference. The header's rule that a replaced implementation stays
    // callable for the process keeps that reference valid.
    return [suffix](const Implementation& previous, const MethodInfo&) -> Implementation {
        return [&previous, suffix](const Receiver& self, std::span<const Value> args) {
            // Dereferences the string result, so this hook only suits methods that return text:
            // "hi a" with suffix "!" becomes "hi a!".
            return Value(*previous(self, args).string() + suffix);
        };
    };
}

TEST(OXSwizzler, MissingMethodsRaiseTheInternalAssertion) {
    struct Case {
        const char* selector;
        OXSwizzlerType type;
        OXSwizzlerMode mode;
        const Class* cls;
        const char* message;
    };
    const Class* sub = &MissSub::staticClass();
    // Each case misses a different way: own-mode on an inherited method, an unknown name, each
    // table asked for the other's method, own-mode on a class method only the base defines, and an
    // out-of-range type or mode, which fall through `find`'s switch to null.
    const Case cases[] = {
        {"greet:", OXSwizzlerTypeInstanceMethod, OXSwizzlerModeOwnMethods, sub,
         "Selector greet: does not exist in class MissSub"},  // only inherited
        {"fly", OXSwizzlerTypeInstanceMethod, OXSwizzlerModeInherited, sub,
         "Selector fly does not exist in class MissSub"},
        {"make", OXSwizzlerTypeInstanceMethod, OXSwizzlerModeInherited, sub,
         "Selector make does not exist in class MissSub"},  // a class-level method
        {"greet:", OXSwizzlerTypeClassMethod, OXSwizzlerModeInherited, sub,
         "Selector greet: does not exist in class MissSub"},  // an instance method
        {"make", OXSwizzlerTypeClassMethod, OXSwizzlerModeOwnMethods, sub,
         "Selector make does not exist in class MissSub"},
        {"greet:", static_cast<OXSwizzlerType>(2), OXSwizzlerModeInherited, sub,
         "Selector greet: does not exist in class MissSub"},
        {"greet:", OXSwizzlerTypeInstanceMethod, static_cast<OXSwizzlerMode>(-1), sub,
         "Selector greet: does not exist in class MissSub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        bool hookCalled = false;
        try {
            // The hook must never run: the missing-method assertion is raised before replace() is
            // reached.
            OXSwizzler::swizzle(c.selector, c.type, c.mode, *c.cls,
                                [&](const Implementation& previous, const MethodInfo&) {
                                    hookCalled = true;
                                    return previous;
                                });
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInternalInconsistencyException);
            // The reason names the asserted variable `method`, the function and the file, then the
            // line. The case's message follows after ". ".
            EXPECT_TRUE(e.reason().starts_with("Assertion failure: method in +[OXSwizzler swizzle:type:mode:class:hook:] "
                                               "on line OXSwizzler:"))
                << e.reason();
            EXPECT_TRUE(e.reason().ends_with(std::string(". ") + c.message)) << e.reason();
        }
        EXPECT_FALSE(hookCalled);
    }
    // Nothing changed, and the lock was let go: a later swizzle goes through.
    auto sub_ = std::make_shared<MissSub>();
    // After seven raised assertions the inherited method still answers with its registered
    // implementation, and a new swizzle succeeds, so no failed call left the table lock held.
    EXPECT_EQ(sub_->perform("greet:", {Value("a")}), Value("hi a"));
    OXSwizzler::swizzle("own", OXSwizzlerTypeInstanceMethod, OXSwizzlerModeOwnMethods, *sub, appending("!"));
    EXPECT_EQ(sub_->perform("own"), Value("own!"));
}

// The default mode searches InhSub as calls resolve `greet:`, which finds InhBase's method. The
// method is replaced in place, so base and subclass instances both see the hook, and the subclass
// gains no own entry.
TEST(OXSwizzler, InheritedModeReplacesTheMethodWhereItIsDefined) {
    auto base = std::make_shared<InhBase>();
    auto sub = std::make_shared<InhSub>();
    std::string seenName;
    OXSwizzler::swizzle("greet:", OXSwizzlerTypeInstanceMethod, InhSub::staticClass(),
                        [&](const Implementation& previous, const MethodInfo& method) {
                            // `method.name` is the registered selector, not the subclass or the
                            // class searched.
                            seenName = method.name;
                            return appending("?")(previous, method);
                        });
    EXPECT_EQ(seenName, "greet:");
    EXPECT_EQ(sub->perform("greet:", {Value("x")}), Value("hi x?"));
    EXPECT_EQ(base->perform("greet:", {Value("x")}), Value("hi x?"));
    EXPECT_EQ(InhSub::staticClass().ownMethod("greet:"), nullptr);  // no copy made in the subclass
    // Dynamic dispatch goes through the same replaced slot as perform.
    EXPECT_EQ(*ox_dispatchSelector(*sub, "greet:", Value("y")), Value("hi y?"));
}

// Hooks stack: the first turns 10 into 10 + 5 = 15, and the second wraps the first, giving (10 +
// 5) * 2 = 30.
TEST(OXSwizzler, HooksThatCallThroughChangeEveryLaterCallAndStack) {
    auto base = std::make_shared<AddBase>();
    OXSwizzler::swizzle("count", OXSwizzlerTypeInstanceMethod, OXSwizzlerModeOwnMethods, AddBase::staticClass(),
                        [](const Implementation& previous, const MethodInfo&) -> Implementation {
                            return [&previous](const Receiver& self, std::span<const Value> args) {
                                return Value(*previous(self, args).intValue() + 5);
                            };
                        });
    EXPECT_EQ(base->perform("count"), Value(15));
    // A second call gives the same answer, so the hook changes every later call, not just one.
    EXPECT_EQ(base->perform("count"), Value(15));
    // AddSub inherits `count`, so the base's hook reaches subclass instances too.
    EXPECT_EQ(std::make_shared<AddSub>()->perform("count"), Value(15));
    // The inherited-mode overload on AddBase finds the same own method, so this wraps the first
    // hook rather than replacing it.
    OXSwizzler::swizzle("count", OXSwizzlerTypeInstanceMethod, AddBase::staticClass(),
                        [](const Implementation& previous, const MethodInfo&) -> Implementation {
                            return [&previous](const Receiver& self, std::span<const Value> args) {
                                return Value(*previous(self, args).intValue() * 2);
                            };
                        });
    EXPECT_EQ(base->perform("count"), Value(30));
}

TEST(OXSwizzler, ClassLevelMethods) {
    OXSwizzler::swizzle("make", OXSwizzlerTypeClassMethod, OXSwizzlerModeOwnMethods, ClsBase::staticClass(),
                        [](const Implementation& previous, const MethodInfo&) -> Implementation {
                            return [&previous](const Receiver& self, std::span<const Value> args) {
                                // `self.cls` is the class the call was made on. Called on ClsSub,
                                // the inherited `make` gives "ClsBase" from the base, then " via
                                // ClsSub".
                                return Value(*previous(self, args).string() + " via " + self.cls->name());
                            };
                        });
    EXPECT_EQ(ClsSub::staticClass().performClassMethod("make"), Value("ClsBase via ClsSub"));
    // Inherited mode on ClsSub finds ClsBase's `make` and wraps the earlier hook there. ClsBase
    // then answers "ClsBase via ClsBase.".
    OXSwizzler::swizzle("make", OXSwizzlerTypeClassMethod, ClsSub::staticClass(), appending("."));
    EXPECT_EQ(ClsBase::staticClass().performClassMethod("make"), Value("ClsBase via ClsBase."));
    // Instances are untouched by class-level swizzles.
    EXPECT_EQ(std::make_shared<ClsSub>()->perform("greet:", {Value("c")}), Value("hi c"));
    EXPECT_EQ(std::make_shared<ClsBase>()->perform("count"), Value(10));
}

TEST(OXSwizzler, AnAbsentHookIsAParameterAssertion) {
    try {
        // `own` exists on MissSub, so the method check passes and the empty std::function reaches
        // the hook check, a parameter assertion.
        OXSwizzler::swizzle("own", OXSwizzlerTypeInstanceMethod, MissSub::staticClass(), OXSwizzler::Hook());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
    }
}

// Swizzles race calls on other threads: each call runs one whole chain.
TEST(OXSwizzlerConcurrency, SwizzlesRaceDispatchedCalls) {
    auto sub = std::make_shared<RaceSub>();
    // 3 callers each make 3000 calls while the main thread makes 100 swizzles, each adding one
    // '+'.
    constexpr int kCallers = 3, kCalls = 3000, kSwizzles = 100;
    // The count is kCallers + 1 so the main thread also waits, and swizzling starts only once
    // every caller is ready.
    std::latch start(kCallers + 1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t)
        callers.emplace_back([&] {
            start.arrive_and_wait();
            std::size_t lastLength = 0;
            for (int i = 0; i < kCalls; ++i) {
                // A call that saw a mix of old and new implementations would break the prefix or
                // shrink the answer. Each thread tracks its own last length, since lengths only
                // grow.
                auto r = ox_dispatchSelector(*sub, "greet:", Value("z"));
                // Swizzles only ever add: a thread never sees a shorter answer.
                if (!r || !r->string() || !r->string()->starts_with("hi z") || r->string()->size() < lastLength)
                    ++wrong;
                else lastLength = r->string()->size();
            }
        });
    start.arrive_and_wait();
    for (int s = 0; s < kSwizzles; ++s)
        OXSwizzler::swizzle("greet:", OXSwizzlerTypeInstanceMethod, RaceSub::staticClass(), appending("+"));
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // All 100 hooks stacked: "hi z" followed by 100 '+'.
    EXPECT_EQ(sub->perform("greet:", {Value("z")}), Value("hi z" + std::string(kSwizzles, '+')));
}

// A swizzle on one thread while another thread's replacement swizzles from its
// `make` (as allowed): with two locks taken in opposite orders both threads
// hung for good. Run in a child that an alarm ends should they hang again.
TEST(OXSwizzlerConcurrencyDeathTest, ASwizzleAndAReplacementThatSwizzlesDoNotDeadlock) {
    // The threadsafe style runs the child as a fresh run of the test binary, which a child that
    // starts threads needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If the threads hang, alarm(10) ends the child by signal, not with exit code 0, so the
    // expectation fails rather than the suite hanging.
    EXPECT_EXIT(
        {
            ::alarm(10);
            std::latch replacing(2);
            std::thread swizzler([&] {
                // Waits until the replacement below is inside its `make`, so this swizzle contends
                // for the table lock.
                replacing.arrive_and_wait();  // the other thread holds the method tables' lock
                OXSwizzler::swizzle("greet:", OXSwizzlerTypeInstanceMethod, LockBase::staticClass(), appending("!"));
            });
            LockBase::staticClass().method("count")->invoke.replace([&](const Implementation& previous) {
                // Runs while holding the method tables' lock, and releases the swizzler thread to
                // block on it.
                replacing.arrive_and_wait();
                // Widens the window in which the other swizzle waits for the lock;
                // the outcome does not depend on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Swizzles from inside `make`. This needs the re-entrant table lock; a second lock
                // taken in the other order would leave both threads hung.
                OXSwizzler::swizzle("own", OXSwizzlerTypeInstanceMethod, LockSub::staticClass(), appending("?"));
                // Returning `previous` leaves `count` behaving as before; only the nested swizzles
                // change answers.
                return previous;
            });
            swizzler.join();
            auto sub = std::make_shared<LockSub>();
            bool ok = sub->perform("greet:", {Value("a")}) == Value("hi a!") && sub->perform("own") == Value("own?");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ox
