/*
 * Tests OXWeakProxy against a Clock whose registered methods return each result kind: nothing, an
 * integer, a double, a bool, text, an object and a large structure. One set of tests checks calls
 * and identity questions while the target lives. Another frees the target and checks the
 * zero-filled answers, including through a chain of two proxies. A thread race checks that each
 * call sees a whole target or none.
 */
#include "kit/runtime/OXWeakProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "kit/runtime/Object+DynamicDispatch.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

class Tickable {
    OX_INTERFACE(Tickable)
public:
    virtual ~Tickable() = default;
};

// A structure result: a gone target answers it as sizeof(Big) zero bytes.
struct Big {
    double values[16];
    std::int32_t flags[7];
};

// Equality compares `name` only, and the hash is a fixed 4242, so the proxy's forwarded answers
// are easy to recognise.
class Clock : public Object, public Tickable {
    OX_CLASS(Clock, Object)
public:
    int ticks = 0;
    std::string name = "kitchen";
    void tick() { ++ticks; }
    std::int64_t count() const { return ticks; }
    double rate() const { return 1.5; }
    bool running() const { return true; }
    std::string label() const { return name; }
    // An object result, for checking that dispatch hands back the target itself.
    ObjectRef self() { return shared_from_this(); }
    Big big() const {
        Big b{};
        for (double& v : b.values) v = 7;
        b.flags[6] = -1;
        return b;
    }
    bool isEqual(const Object& other) const override {
        auto* c = dynamic_cast<const Clock*>(&other);
        return c && c->name == name;
    }
    std::size_t hash() const override { return 4242; }
    std::string description() const override { return "Clock " + name; }
};

// A subclass, so the class and superclass answers, and member versus kind, can be told apart.
class WallClock : public Clock {
    OX_CLASS(WallClock, Clock)
};

OX_REGISTER_CLASS(Clock, c) {
    c.adopts<Tickable>();
    c.method("tick", &Clock::tick);
    c.method("count", &Clock::count);
    c.method("rate", &Clock::rate);
    c.method("running", &Clock::running);
    c.method("label", &Clock::label);
    c.method("self", &Clock::self);
    c.method("big", &Clock::big);
}
OX_REGISTER_CLASS(WallClock, c) {}

TEST(OXWeakProxy, ForwardsToALiveTargetAndAnswersForIt) {
    auto clock = std::make_shared<WallClock>();
    auto proxy = OXWeakProxy::proxyWithTarget(clock);
    EXPECT_EQ(proxy->target(), clock);
    EXPECT_EQ(proxy->targetClass(), &WallClock::staticClass());

    EXPECT_EQ(proxy->perform("tick"), Value());
    EXPECT_EQ(proxy->perform("count"), Value(1));
    EXPECT_EQ(proxy->perform("label"), Value("kitchen"));
    EXPECT_EQ(clock->ticks, 1);
    EXPECT_EQ(*ox_dispatchSelector(*proxy, "self"), Value(clock));
    // A void method dispatches to an empty result, yet the call still ran: ticks goes to 2.
    EXPECT_FALSE(ox_dispatchSelector(*proxy, "tick"));
    EXPECT_EQ(clock->ticks, 2);
    EXPECT_FALSE(ox_isVoidMethod(*proxy, "count"));
    EXPECT_TRUE(ox_isVoidMethod(*proxy, "tick"));

    EXPECT_TRUE(proxy->isProxy());
    EXPECT_TRUE(proxy->respondsToSelector("tick"));
    EXPECT_FALSE(proxy->respondsToSelector("fly"));
    EXPECT_EQ(proxy->proxiedClass(), &WallClock::staticClass());
    EXPECT_EQ(proxy->proxiedSuperclass(), &Clock::staticClass());
    EXPECT_TRUE(proxy->isKindOfClass(Clock::staticClass()));
    EXPECT_FALSE(proxy->isMemberOfClass(Clock::staticClass()));
    EXPECT_TRUE(proxy->isMemberOfClass(WallClock::staticClass()));
    EXPECT_TRUE(proxy->conformsTo(Tickable::staticInterface()));
    EXPECT_TRUE(proxy->isEqual(*clock));
    EXPECT_EQ(proxy->hash(), 4242u);
    EXPECT_EQ(proxy->description(), "Clock kitchen");
    EXPECT_EQ(proxy->debugDescription(), "Clock kitchen");
    // Seen as an ox::Object the proxy is itself, so casts by class stay sound.
    const Object& asObject = *proxy;
    // Through the base, isKindOfClass answers for the proxy, so a cast by class never takes it for
    // a Clock.
    EXPECT_FALSE(asObject.isKindOfClass(Clock::staticClass()));

    EXPECT_THROW(proxy->perform("fly"), Exception);  // the target does not know it either
    // Exists on the target but is called with one argument too many.
    EXPECT_THROW(proxy->perform("count", {Value(1)}), Exception);
}

TEST(OXWeakProxy, DoesNotKeepItsTargetAndAnswersFromTheSignatureOnceItIsGone) {
    auto clock = std::make_shared<Clock>();
    std::weak_ptr<Clock> watch = clock;
    auto proxy = OXWeakProxy::proxyWithTarget(clock);
    clock.reset();
    ASSERT_TRUE(watch.expired());

    EXPECT_EQ(proxy->target(), nullptr);
    EXPECT_EQ(proxy->targetClass(), &Clock::staticClass());
    struct Case {
        const char* method;
        Value answer;
    };
    const Case cases[] = {
        {"tick", Value()},
        {"label", Value()},
        {"self", Value()},
        {"count", Value(0)},
        {"rate", Value(0.0)},
        {"running", Value(false)},
        {"big", Value(Bytes(sizeof(Big), 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Value v = proxy->perform(c.method);
        EXPECT_EQ(v, c.answer);
        // Kind is checked as well as value, so 0, 0.0 and false must come back as integer, double
        // and bool.
        EXPECT_EQ(v.kind(), c.answer.kind());
    }
    EXPECT_THROW(proxy->perform("fly"), Exception);

    EXPECT_FALSE(proxy->respondsToSelector("tick"));
    EXPECT_EQ(proxy->proxiedClass(), nullptr);
    EXPECT_EQ(proxy->proxiedSuperclass(), nullptr);
    EXPECT_FALSE(proxy->isKindOfClass(Object::staticClass()));
    EXPECT_FALSE(proxy->isMemberOfClass(Clock::staticClass()));
    EXPECT_FALSE(proxy->conformsTo(Tickable::staticInterface()));
    // Even equality with itself is false once the target is gone.
    EXPECT_FALSE(proxy->isEqual(*proxy));
    EXPECT_EQ(proxy->hash(), 0u);
    EXPECT_EQ(proxy->description(), "");
    EXPECT_TRUE(proxy->isProxy());
    EXPECT_FALSE(ox_dispatchSelector(*proxy, "count"));
    EXPECT_THROW(ox_isVoidMethod(*proxy, "count"), Exception);  // no class to ask
}

// A proxy of a proxy answers from the class at the end of the chain, whichever link goes first.
TEST(OXWeakProxy, AProxyOfAProxyAnswersFromTheRealTargetsClass) {
    for (bool innerProxyGoesFirst : {true, false}) {
        SCOPED_TRACE(innerProxyGoesFirst);
        auto clock = std::make_shared<WallClock>();
        auto inner = OXWeakProxy::proxyWithTarget(clock);
        auto outer = OXWeakProxy::proxyWithTarget(inner);
        EXPECT_EQ(outer->targetClass(), &WallClock::staticClass());
        clock->tick();
        EXPECT_EQ(outer->perform("count"), Value(1));
        if (innerProxyGoesFirst) inner.reset();
        else clock.reset();
        // Either way outer answers 0. If inner is gone, outer uses its recorded WallClock. If only
        // the clock is gone, inner receives the call and answers from its own record.
        EXPECT_EQ(outer->perform("count"), Value(0));
        EXPECT_EQ(outer->perform("big"), Value(Bytes(sizeof(Big), 0)));
        EXPECT_EQ(outer->perform("label"), Value());
        EXPECT_THROW(outer->perform("fly"), Exception);
    }
}

TEST(OXWeakProxy, ANullTargetIsGoneFromTheStart) {
    auto proxy = OXWeakProxy::proxyWithTarget(nullptr);
    EXPECT_EQ(proxy->targetClass(), nullptr);
    EXPECT_FALSE(proxy->respondsToSelector("tick"));
    // With no recorded class, the call falls to the base handling and raises.
    EXPECT_THROW(proxy->perform("tick"), Exception);
    EXPECT_FALSE(ox_dispatchSelector(*proxy, "tick"));
}

// The target goes on one thread while another calls through the proxy: each call
// reaches a whole target or none.
TEST(OXWeakProxyConcurrency, TheTargetGoesWhileCallsAreMade) {
    auto clock = std::make_shared<Clock>();
    auto proxy = OXWeakProxy::proxyWithTarget(clock);
    std::latch started(1);
    std::atomic<int> wrong{0};
    std::thread caller([&] {
        started.count_down();
        // The clock is freed mid-loop, so calls see either the live label or the empty answer,
        // never anything else.
        for (int i = 0; i < 5000; ++i) {
            Value v = proxy->perform("label");
            if (v != Value("kitchen") && v != Value()) ++wrong;
        }
    });
    started.wait();
    clock.reset();
    caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(proxy->perform("label"), Value());
}

}  // namespace
}  // namespace ox
