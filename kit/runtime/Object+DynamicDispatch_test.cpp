/*
 * Exercises dispatch by name through ox_dispatchSelector, the method-signature cache behind it,
 * the key-path and collection shorthands, and lockWhileInvokingBlock. Box, Names, Relay and
 * Chameleon are registered classes whose methods either record their selector in `calls` or return
 * a value that identifies the implementation, so each test can tell which method a dispatch
 * reached, if any. Several tests repeat their calls because the first call of a receiver type and
 * name fills the dispatch cache and only a later one reads it. Class records and the shared caches
 * live for the whole process, so the swizzle test restores what it replaces.
 */
#include "kit/runtime/Object+DynamicDispatch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "kit/runtime/OXLocking.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

// A class with no methods of its own, used as an argument object and as the wrong class for a
// typed parameter.
class Other : public Object {
    OX_CLASS(Other, Object)
};

class Box : public Object {
    OX_CLASS(Box, Object)
public:
    // Each recording method appends its selector here, so a test can check both which methods ran
    // and that a refused call ran none.
    std::vector<std::string> calls;
    // Read by the key-path test: minWidth, maxWidth and defaultWidth answer "width" under each
    // prefix, and `min` is what an empty key path reads with the "min" prefix; there is no `max`,
    // so the empty path with "max" is absent.
    double minWidth = 1, maxWidth = 9, defaultWidth = 4, min = -1;
    Dictionary limits{{"maxDepth", Value(3)}};

    void reset() { calls.push_back("reset"); }
    ObjectRef me() {
        calls.push_back("me");
        return shared_from_this();
    }
    // Returns a null reference, which dispatch reports as absent even though the method is not
    // void.
    ObjectRef nothing() { return nullptr; }
    ObjectRef pick(const ObjectRef& a) {
        calls.push_back("pick:");
        return a;
    }
    // Its second parameter is typed as Other, so passing a Box there raises and the body never
    // runs.
    std::shared_ptr<Other> second(const ObjectRef&, const std::shared_ptr<Other>& b) {
        calls.push_back("first:second:");
        return b;
    }
    void store(const ObjectRef&, const ObjectRef&) { calls.push_back("store:with:"); }
    std::string join(const std::string& a, const std::string& b) { return a + b; }
    // Returns an integer, which dispatch hands back boxed as a number value.
    std::int64_t size() const { return 7; }
    // scale: and mixed:: take non-object arguments (an integer and a double), so dispatch refuses
    // them with a parameter assertion before calling.
    void scale(std::int64_t) { calls.push_back("scale:"); }
    void mixed(const ObjectRef&, double) { calls.push_back("mixed:"); }
};

// Each method is registered under the selector the tests dispatch; the selector need not match the
// C++ name, as with first:second: and mixed::.
OX_REGISTER_CLASS(Box, c) {
    c.property("minWidth", &Box::minWidth);
    c.property("maxWidth", &Box::maxWidth);
    c.property("defaultWidth", &Box::defaultWidth);
    c.property("min", &Box::min);
    c.computed("limits", [](const Box& b) { return Value(b.limits); });
    c.method("reset", &Box::reset);
    c.method("me", &Box::me);
    c.method("nothing", &Box::nothing);
    c.method("pick:", &Box::pick);
    c.method("first:second:", &Box::second);
    c.method("store:with:", &Box::store);
    c.method("join:with:", &Box::join);
    c.method("size", &Box::size);
    c.method("scale:", &Box::scale);
    c.method("mixed::", &Box::mixed);
}
OX_REGISTER_CLASS(Other, c) {}

// Pairs of names of one length with the same first and last character, which
// the answer table files under the same slot; they differ in one character,
// placed at each width the name compare reads (bytes, half words, whole words,
// the overlapping last word).
struct NamePair {
    const char* name;
    const char* twin;
};
// Where each pair differs: length 3 is compared byte by byte; length 7 by words 0..3 and 3..6,
// differing at 5 in the second only; length 8 by the single last word, differing at 4; length 9 at
// 7, inside both 0..7 and 1..8; length 12 at 3, in the loop's word 0..7 but not the last word
// 4..11; length 16 at 7, the end of the first word; length 17 at 8, caught by the loop's word
// 8..15.
constexpr NamePair kNamePairs[] = {
    {"axb", "ayb"},
    {"axxxxxb", "axxxxyb"},
    {"axxxxxxb", "axxxyxxb"},
    {"axxxxxxxb", "axxxxxxyb"},
    {"axxxxxxxxxxb", "axxyxxxxxxxb"},
    {"axxxxxxxxxxxxxxb", "axxxxxxyxxxxxxxb"},
    {"axxxxxxxxxxxxxxxb", "axxxxxxxyxxxxxxxb"},
};

class Names : public Object {
    OX_CLASS(Names, Object)
public:
    template <int N>
    std::int64_t tag() const { return N; }
};

OX_REGISTER_CLASS(Names, c) {
    [&]<int... I>(std::integer_sequence<int, I...>) {
        ((c.method(kNamePairs[I].name, &Names::tag<I + 1>), c.method(kNamePairs[I].twin, &Names::tag<-I - 1>)), ...);
    }(std::make_integer_sequence<int, std::size(kNamePairs)>{});
}

TEST(DynamicDispatch, TellsMethodsWithAResultFromThoseWithout) {
    auto box = std::make_shared<Box>();
    auto other = std::make_shared<Other>();
    // Names Box lacks give absent, and no method body runs.
    EXPECT_FALSE(ox_dispatchSelector(*box, "fly"));
    EXPECT_FALSE(ox_dispatchSelector(*box, "fly:", Value(other)));
    EXPECT_TRUE(box->calls.empty());
    // Nothing has dispatched reset yet, so the signature cache holds no answer for it.
    EXPECT_FALSE(ox_methodSignatureCache().cachedAnswer(&Box::staticClass(), "reset"));

    // The first dispatch of reset makes a dispatch entry, which asks the cache whether reset is
    // void; that answer, true, stays cached.
    EXPECT_FALSE(ox_dispatchSelector(*box, "reset"));
    EXPECT_EQ(ox_methodSignatureCache().cachedAnswer(&Box::staticClass(), "reset"), true);
    EXPECT_FALSE(ox_dispatchSelector(*box, "reset"));  // the second one from the cache
    EXPECT_FALSE(ox_dispatchSelector(*box, "store:with:", Value(other), Value(other)));
    EXPECT_EQ(*ox_dispatchSelector(*box, "me"), Value(box));
    EXPECT_EQ(ox_methodSignatureCache().cachedAnswer(&Box::staticClass(), "me"), false);
    // nothing returns a null reference, reported as absent just like a void method.
    EXPECT_FALSE(ox_dispatchSelector(*box, "nothing"));
    EXPECT_EQ(*ox_dispatchSelector(*box, "pick:", Value(other)), Value(other));
    EXPECT_EQ(*ox_dispatchSelector(*box, "first:second:", Value(box), Value(other)), Value(other));
    EXPECT_EQ(*ox_dispatchSelector(*box, "join:with:", Value("a"), Value("b")), Value("ab"));  // text is an object
    EXPECT_EQ(*ox_dispatchSelector(*box, "size"), Value(7));  // boxed, as a number object
    // Both reset calls ran; absent calls and methods returning values without recording add
    // nothing.
    EXPECT_EQ(box->calls, (std::vector<std::string>{"reset", "reset", "store:with:", "me", "pick:", "first:second:"}));
    EXPECT_TRUE(ox_isVoidMethod(*box, "store:with:"));
    EXPECT_FALSE(ox_isVoidMethod(*box, "size"));
}

TEST(DynamicDispatch, NamesThatShareASlotReachTheirOwnMethods) {
    auto names = std::make_shared<Names>();
    for (int round = 0; round < 2; ++round)  // the second round finds the answers stored by the first
        for (int i = 0; i < static_cast<int>(std::size(kNamePairs)); ++i) {
            SCOPED_TRACE(kNamePairs[i].name);
            // Name and twin share a slot, so each call replaces the other's entry there and the
            // name compare must tell them apart by the one differing character.
            EXPECT_EQ(ox_dispatchSelector(*names, kNamePairs[i].name), Value(i + 1));
            EXPECT_EQ(ox_dispatchSelector(*names, kNamePairs[i].twin), Value(-i - 1));
            // Same length, first and last character, but a name the class lacks.
            std::string stranger = kNamePairs[i].name;
            stranger[1] = 'z';
            // Changing index 1 keeps length, first and last character, so the stranger lands in
            // the same slot; it fails the name compare and then the class lookup, giving absent.
            EXPECT_FALSE(ox_dispatchSelector(*names, stranger));
        }
}

TEST(DynamicDispatch, ArgumentsThatAreNotObjectsAreRefusedBeforeTheCall) {
    auto box = std::make_shared<Box>();
    auto other = std::make_shared<Other>();
    struct Case {
        const char* method;
        std::vector<Value> arguments;
        const char* message;
    };
    // Each case has either a parameter the method records as a non-object type (q for scale:'s
    // integer, d for mixed::'s double) or an argument count that differs from the method's; the
    // message is the one checkObjectArguments formats.
    const std::vector<Case> cases = {
        {"scale:", {Value(3)}, "Method scale: of class Box takes an argument that is not an object (q)"},
        {"mixed::", {Value(other), Value(2.0)}, "Method mixed:: of class Box takes an argument that is not an object (d)"},
        {"pick:", {}, "Method pick: of class Box takes 1 arguments, not 0"},
        {"reset", {Value(other)}, "Method reset of class Box takes 0 arguments, not 1"},
        {"pick:", {Value(other), Value(other)}, "Method pick: of class Box takes 1 arguments, not 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        try {
            // Calls the overload matching the argument count; every case must raise, so reaching
            // ADD_FAILURE means the call returned.
            if (c.arguments.empty()) ox_dispatchSelector(*box, c.method);
            else if (c.arguments.size() == 1) ox_dispatchSelector(*box, c.method, c.arguments[0]);
            else ox_dispatchSelector(*box, c.method, c.arguments[0], c.arguments[1]);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            // A parameter assertion surfaces as the invalid-argument exception, its reason
            // starting with the fixed prefix and ending in the formatted message.
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
            EXPECT_TRUE(e.reason().starts_with("Parameter assertion failure: ")) << e.reason();
            EXPECT_TRUE(e.reason().ends_with(c.message)) << e.reason();
        }
    }
    // An object of the wrong class, or another kind of value, for a typed argument.
    EXPECT_THROW(ox_dispatchSelector(*box, "first:second:", Value(other), Value(box)), Exception);
    EXPECT_THROW(ox_dispatchSelector(*box, "join:with:", Value(box), Value("b")), Exception);
    // None of the refused calls reached a method body, including the two that raised on a typed
    // argument.
    EXPECT_TRUE(box->calls.empty());
}

// One method, pass:, that returns its argument, so a result shows whether the registered
// implementation or a replacement ran.
class Relay : public Object {
    OX_CLASS(Relay, Object)
public:
    ObjectRef pass(const ObjectRef& a) { return a; }
};
OX_REGISTER_CLASS(Relay, c) { c.method("pass:", &Relay::pass); }

// Answers a name of the class it shares with Relay as a proxy that takes nothing.
class RelayLookalike : public Relay {
public:
    // isProxy sends every dispatch down the proxy path; not being a weak proxy, it reaches
    // respondsToSelector, which refuses every name.
    bool isProxy() const override { return true; }
    bool respondsToSelector(std::string_view) const override { return false; }
};

// One C++ type whose instances each name their own class record.
class Chameleon : public Object {
public:
    explicit Chameleon(const Class& c) : class_(c) {}
    // Answers the record given at construction, so two instances of this one C++ type dispatch
    // against different classes.
    const Class& objectClass() const override { return class_; }
    std::string red() const { return "red"; }
    std::string blue() const { return "blue"; }

private:
    const Class& class_;
};

// Builds a record with a single method, colour, bound to the given member; both records bind that
// same selector to different members.
const Class& chameleonClass(const char* name, std::string (Chameleon::*colour)() const) {
    auto* c = new Class(name, &Object::staticClass());  // records live for the process
    ClassBuilder<Chameleon>(*c).method("colour", colour);
    return *c;
}

TEST(DynamicDispatch, CallsMadeBeforeASwizzleDoNotKeepTheOldImplementation) {
    auto relay = std::make_shared<Relay>();
    auto other = std::make_shared<Other>();
    EXPECT_EQ(*ox_dispatchSelector(*relay, "pass:", Value(other)), Value(other));
    EXPECT_EQ(*ox_dispatchSelector(*relay, "pass:", Value(other)), Value(other));  // the remembered answer

    const MethodInfo& pass = *Relay::staticClass().method("pass:");
    // The replacement ignores the implementation passed in and answers a fixed value; replacing
    // runs the dispatch cache's forget(), so the next call makes a new entry with it. The returned
    // implementation is kept as `original` for the restore at the end.
    const Implementation& original = pass.invoke.replace([](const Implementation&) -> Implementation {
        return [](const Receiver&, std::span<const Value>) { return Value("swizzled"); };
    });
    EXPECT_EQ(*ox_dispatchSelector(*relay, "pass:", Value(other)), Value("swizzled"));
    // A second replacement answering null shows the cache follows every swizzle, not only the
    // first.
    pass.invoke.replace([](const Implementation&) -> Implementation {
        return [](const Receiver&, std::span<const Value>) { return Value(); };
    });
    EXPECT_FALSE(ox_dispatchSelector(*relay, "pass:", Value(other)));  // a null answer is absent

    // Puts back the implementation kept from the first replace, so later tests see pass: as
    // registered.
    pass.invoke.replace([&](const Implementation&) { return original; });
    EXPECT_EQ(*ox_dispatchSelector(*relay, "pass:", Value(other)), Value(other));
}

TEST(DynamicDispatch, RemembersAnswersPerReceiverTypeAndClass) {
    // A proxy type sharing the class record of a type already dispatched to is still asked as a proxy.
    auto relay = std::make_shared<Relay>();
    // Shares Relay's class record but is its own C++ type; dispatch entries are keyed on the type
    // as well, so Relay's entry is never used for it.
    auto lookalike = std::make_shared<RelayLookalike>();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(*ox_dispatchSelector(*relay, "pass:", Value(relay)), Value(relay));
        // Absent in both rounds, because the lookalike takes the proxy path and responds to
        // nothing.
        EXPECT_FALSE(ox_dispatchSelector(*lookalike, "pass:", Value(relay)));
    }

    // Instances of one type with records of their own reach their own record's method.
    auto red = std::make_shared<Chameleon>(chameleonClass("RedChameleon", &Chameleon::red));
    auto blue = std::make_shared<Chameleon>(chameleonClass("BlueChameleon", &Chameleon::blue));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(*ox_dispatchSelector(*red, "colour"), Value("red"));
        EXPECT_EQ(*ox_dispatchSelector(*blue, "colour"), Value("blue"));
    }
}

TEST(OXMethodSignatureCache, AMissingMethodIsAParameterAssertionAndLeavesTheCacheUsable) {
    // A cache of its own, so answers stored through the shared cache by the dispatch tests do not
    // affect it.
    OXMethodSignatureCache cache;
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second would block if the mutex were kept
        try {
            cache.isVoidMethodOfClass(&Box::staticClass(), "fly:");
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
            EXPECT_TRUE(e.reason().starts_with("Parameter assertion failure: signature in "
                                               "-[OXMethodSignatureCache isVoidMethodOfClass:selector:] on line "
                                               "NSObject+DynamicDispatch:"))
                << e.reason();
            EXPECT_TRUE(e.reason().ends_with(". Class Box doesn't have an instance method signature of fly:"))
                << e.reason();
        }
    }
    // A failed lookup stores no answer.
    EXPECT_FALSE(cache.cachedAnswer(&Box::staticClass(), "fly:"));
    EXPECT_TRUE(cache.isVoidMethodOfClass(&Box::staticClass(), "reset"));
    EXPECT_FALSE(cache.isVoidMethodOfClass(&Box::staticClass(), "size"));
    // Box's answer for size is not reused for Other, which lacks the method.
    EXPECT_THROW(cache.isVoidMethodOfClass(&Other::staticClass(), "size"), Exception);  // per class
    // A null class raises as well.
    EXPECT_THROW(cache.isVoidMethodOfClass(nullptr, "size"), Exception);
    // The accessor hands back the shared instance itself.
    EXPECT_EQ(&ox_methodSignatureCache(), &OXMethodSignatureCache::shared());
}

TEST(KeyPathShorthands, PrefixTheCapitalisedKeyPath) {
    auto box = std::make_shared<Box>();
    Value v(box);
    // The prefix is joined to the key path with its first character upper-cased: width reads
    // maxWidth, minWidth and defaultWidth.
    EXPECT_EQ(ox_maxValueForKeyPath(v, "width"), Value(9.0));
    EXPECT_EQ(ox_minValueForKeyPath(v, "width"), Value(1.0));
    EXPECT_EQ(ox_defaultValueForKeyPath(v, "width"), Value(4.0));
    // An empty key path reads the bare prefix: Box has a min property but no max.
    EXPECT_EQ(ox_minValueForKeyPath(v, ""), Value(-1.0));
    EXPECT_FALSE(ox_maxValueForKeyPath(v, ""));
    EXPECT_FALSE(ox_maxValueForKeyPath(v, "height"));
    // A dictionary receiver works the same way: depth reads the key maxDepth.
    EXPECT_EQ(ox_maxValueForKeyPath(Value(Dictionary{{"maxDepth", Value(3)}}), "depth"), Value(3));
    // Only the first character of the whole path changes, so limits.x reads maxLimits and then its
    // x.
    EXPECT_EQ(ox_maxValueForKeyPath(Value(Dictionary{{"maxLimits", Value(Dictionary{{"x", Value(1)}})}}),
                                    "limits.x"),
              Value(1));
    // A null receiver gives absent.
    EXPECT_FALSE(ox_maxValueForKeyPath(Value(), "width"));
}

TEST(CollectionShorthands, AddTheReceiver) {
    auto box = std::make_shared<Box>();
    Set set;
    Array array;
    Dictionary dictionary;
    // Each shorthand runs twice with the same box: the set keeps one element, the array both, and
    // the dictionary overwrites under "box".
    for (int i = 0; i < 2; ++i) {
        addToSet(Value(box), set);
        addToArray(Value(box), array);
        setInDictionary(Value(box), dictionary, "box");
    }
    // Null receivers add nothing, so no "none" key appears; the text then replaces the box under
    // "box".
    addToSet(Value(), set);
    addToArray(Value(), array);
    setInDictionary(Value(), dictionary, "none");
    setInDictionary(Value("text"), dictionary, "box");
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(array, (Array{Value(box), Value(box)}));
    EXPECT_EQ(dictionary, (Dictionary{{"box", Value("text")}}));
}

// Asked from another thread: try_lock on a mutex the caller holds is undefined.
bool heldElsewhere(std::mutex& lock) {
    bool held = false;
    // A successful try_lock means nobody held the lock, so it is released at once; a failure means
    // it was held.
    std::thread([&] {
        if (lock.try_lock()) lock.unlock();
        else held = true;
    }).join();
    return held;
}

TEST(Locking, TheLockIsHeldForTheCallbackAndReleasedWhenItReturnsOrThrows) {
    std::mutex lock;
    // Inside the callback the lock is held, and the callback's result is what
    // lockWhileInvokingBlock returns.
    int seen = lockWhileInvokingBlock(lock, [&] {
        EXPECT_TRUE(heldElsewhere(lock));
        return 5;
    });
    EXPECT_EQ(seen, 5);
    EXPECT_FALSE(heldElsewhere(lock));
    // An exception from the callback passes through, and the lock is released all the same.
    EXPECT_THROW(lockWhileInvokingBlock(lock, [] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_FALSE(heldElsewhere(lock));
    std::recursive_mutex recursive;
    // With a recursive mutex a nested call on the same thread locks again instead of blocking.
    lockWhileInvokingBlock(recursive, [&] { lockWhileInvokingBlock(recursive, [] {}); });
}

}  // namespace
}  // namespace ox
