/*
 * Tests the method tables, message sending and key paths against two registered classes, Shape and
 * its subclass Square. The tests check that the own and inherited lookups differ, that instance
 * and class tables stay apart, and how implementations are replaced through invoke.replace. They
 * also cover method signatures and their zero results, structs returned as bytes, forwarding of
 * unknown names, key-path misses, and replacement racing with calls. The tables belong to the
 * classes and live for the whole process. Every test that replaces an implementation therefore
 * puts the original back before it ends, or later tests would see the changed result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "platform/core/Exception.h"
#include "platform/core/Object.h"

namespace ox {
namespace {

// Three doubles and five int64 values make 24 + 40 = 64 bytes, the size the signature test expects
// for "extent".
struct Extent {
    double width, height, depth;
    std::int64_t tag[5];
};

class Shape : public Object {
    OX_CLASS(Shape, Object)
public:
    // With the default of 3, area() gives 30, the base value that the replacement tests adjust.
    std::int64_t sides = 3;
    std::string label = "tri";
    std::int64_t area() const { return sides * 10; }
    std::string name() const { return "shape"; }
    Extent extent() const { return {1.5, 2.5, 3.5, {1, 2, 3, 4, 5}}; }
    static std::string kind() { return "Shape"; }
    static std::int64_t twice(std::int64_t n) { return 2 * n; }
};

class Square : public Shape {
    OX_CLASS(Square, Shape)
public:
    ObjectRef inner;
    // Nested dictionary that the key-path test reaches through "inner.extras.colour.name".
    Dictionary extras{{"colour", Value(Dictionary{{"name", "red"}})}};
    std::string name2() const { return "square"; }
};

OX_REGISTER_CLASS(Shape, c) {
    c.property("sides", &Shape::sides);
    c.property("label", &Shape::label);
    c.method("area", &Shape::area);
    c.method("name", &Shape::name);
    c.method("extent", &Shape::extent);
    c.classMethod("kind", &Shape::kind);
    // Registered under a name ending in a colon; callers must pass that exact string.
    c.classMethod("twice:", &Shape::twice);
}

OX_REGISTER_CLASS(Square, c) {
    c.property("inner", &Square::inner);
    // Computed property: each read boxes the dictionary through the lambda.
    c.computed("extras", [](const Square& s) { return Value(s.extras); });
    // Square's own entry for "name" is found before Shape's, so Square answers with name2.
    c.method("name", &Square::name2);  // overrides Shape's
}

TEST(MethodTable, OwnLookupSeesOnlyTheClassItselfInheritedLookupWalksUp) {
    const Class& square = Square::staticClass();
    // Square defines no area, so its own table misses while the inherited lookup returns the very
    // entry Shape holds.
    EXPECT_EQ(square.ownMethod("area"), nullptr);
    EXPECT_EQ(square.method("area"), Shape::staticClass().ownMethod("area"));
    EXPECT_EQ(square.method("name"), square.ownMethod("name"));
    EXPECT_EQ(square.ownClassMethod("kind"), nullptr);
    EXPECT_EQ(square.classMethod("kind"), Shape::staticClass().ownClassMethod("kind"));
    // The two tables are apart.
    EXPECT_EQ(Shape::staticClass().method("kind"), nullptr);
    EXPECT_EQ(Shape::staticClass().classMethod("area"), nullptr);

    EXPECT_EQ(square.performClassMethod("kind"), Value("Shape"));
    EXPECT_EQ(square.performClassMethod("twice:", {Value(21)}), Value(42));
    // "area" exists only in the instance table, so the class-level send finds nothing and throws.
    EXPECT_THROW(square.performClassMethod("area"), Exception);
    // The name exists, but a string argument where an int64 is expected makes the call throw.
    EXPECT_THROW(square.performClassMethod("twice:", {Value("x")}), Exception);
}

TEST(MethodTable, ReplacedImplementationServesEveryCallerAndThePreviousStaysCallable) {
    auto shape = std::make_shared<Shape>();
    auto square = std::make_shared<Square>();
    const MethodInfo& area = *Shape::staticClass().method("area");
    const Implementation* before = &area.invoke.current();

    // The hook gets the current implementation and returns the new one. replace returns the one
    // that was current, and the test relies on it staying alive while the wrapper refers to it.
    const Implementation& previous = area.invoke.replace([](const Implementation& prev) -> Implementation {
        return [&prev](const Receiver& r, std::span<const Value> args) {
            // Wraps the previous result: 3 sides give 30, plus 1 gives 31.
            return Value(*prev(r, args).intValue() + 1);
        };
    });
    EXPECT_EQ(&previous, before);
    EXPECT_EQ(shape->perform("area"), Value(31));
    // Square has no area entry of its own, so it calls through Shape's entry and sees the
    // replacement.
    EXPECT_EQ(square->perform("area"), Value(31));  // inherited through the superclass's entry
    // Calling the saved implementation directly skips the table and still gives 30.
    EXPECT_EQ(previous(Receiver{shape.get(), nullptr}, {}), Value(30));

    // A hook that throws leaves the table as it was.
    EXPECT_THROW(area.invoke.replace([](const Implementation&) -> Implementation { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(shape->perform("area"), Value(31));

    // Puts the saved implementation back so that later tests see 30 again.
    area.invoke.replace([&previous](const Implementation&) -> Implementation { return previous; });
    EXPECT_EQ(shape->perform("area"), Value(30));
}

TEST(MethodTable, ClassLevelImplementationsAreReplacedToo) {
    const MethodInfo& kind = *Shape::staticClass().classMethod("kind");
    const Implementation& previous = kind.invoke.replace([](const Implementation& prev) -> Implementation {
        return [&prev](const Receiver& r, std::span<const Value> args) {
            // r.cls is the class the message was sent to, so sending to Square gives "Shape of
            // Square" even though "kind" is defined on Shape.
            return Value(*prev(r, args).string() + " of " + r.cls->name());
        };
    });
    EXPECT_EQ(Square::staticClass().performClassMethod("kind"), Value("Shape of Square"));
    kind.invoke.replace([&previous](const Implementation&) -> Implementation { return previous; });
    EXPECT_EQ(Square::staticClass().performClassMethod("kind"), Value("Shape"));
}

TEST(MethodTable, SignaturesAndTheirZeroResults) {
    const Class& square = Square::staticClass();
    // Class-level names are not in the instance table, so no signature comes back.
    EXPECT_FALSE(square.instanceMethodSignature("kind"));  // a class-level method only
    struct Case {
        const char* method;
        const char* returnType;
        std::size_t length;
        Value zero;
    };
    const Case cases[] = {
        {"area", "q", 8, Value(0)},
        {"name", "@", 8, Value()},
        {"extent", "{?=[64C]}", sizeof(Extent), Value(Bytes(sizeof(Extent), 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto sig = square.instanceMethodSignature(c.method);
        ASSERT_TRUE(sig);
        EXPECT_EQ(sig->returnType, c.returnType);
        EXPECT_TRUE(sig->argumentTypes.empty());
        EXPECT_FALSE(sig->returnsNothing());
        EXPECT_EQ(sig->methodReturnLength(), c.length);
        EXPECT_EQ(sig->zeroFilledResult(), c.zero);
        EXPECT_EQ(sig->zeroFilledResult().kind(), c.zero.kind());
    }
    // A void type takes 0 bytes, and so does a struct whose element code is not known.
    EXPECT_EQ(sizeOfTypeEncoding("v"), 0u);
    EXPECT_EQ(sizeOfTypeEncoding("{?=[x]}"), 0u);
    EXPECT_EQ((MethodSignature{"v", {}}.zeroFilledResult()), Value());
}

TEST(MethodTable, PlainStructuresTravelAsTheirBytes) {
    auto square = std::make_shared<Square>();
    Value boxed = square->perform("extent");
    ASSERT_NE(boxed.bytes(), nullptr);
    ASSERT_EQ(boxed.bytes()->size(), sizeof(Extent));
    // Copies the bytes back into an Extent. A 3-byte value does not match sizeof(Extent), so that
    // unboxing throws.
    auto back = detail::unbox<Extent>(boxed, "extent");
    EXPECT_EQ(back.height, 2.5);
    EXPECT_EQ(back.tag[4], 5);
    EXPECT_THROW(detail::unbox<Extent>(Value(Bytes(3, 0)), "extent"), Exception);  // wrong size
}

TEST(MessageForwarding, RespondsAndUnknownNamesRaiseByDefault) {
    auto square = std::make_shared<Square>();
    EXPECT_TRUE(square->respondsToSelector("area"));
    // "kind" is a class method, so an instance does not respond to it.
    EXPECT_FALSE(square->respondsToSelector("kind"));
    EXPECT_FALSE(square->isProxy());
    try {
        square->perform("fly");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        // The instance form of the reason uses "-[", where the class-level failure in
        // performClassMethod uses "+[".
        EXPECT_NE(e.reason().find("-[Square fly]: unrecognized selector sent to instance"), std::string::npos);
    }
}

class Relay : public Object {
    OX_CLASS(Relay, Object)
public:
    std::vector<std::string> forwarded;
    // Records each forwarded name and answers with the argument count. Relay registers no methods,
    // so every name sent to it ends up here.
    Value forwardInvocation(std::string_view method, std::span<const Value> arguments) override {
        forwarded.emplace_back(method);
        return Value(static_cast<long long>(arguments.size()));
    }
};
OX_REGISTER_CLASS(Relay, c) {}

TEST(MessageForwarding, MissingNamesGoToForwardInvocation) {
    auto relay = std::make_shared<Relay>();
    // Two arguments are forwarded, so the answer is 2.
    EXPECT_EQ(relay->perform("anything:else:", {Value(1), Value(2)}), Value(2));
    EXPECT_EQ(relay->forwarded, std::vector<std::string>{"anything:else:"});
}

TEST(KeyPaths, ReadThroughObjectsAndDictionaries) {
    auto square = std::make_shared<Square>();
    auto inner = std::make_shared<Square>();
    inner->sides = 4;
    square->inner = inner;
    EXPECT_EQ(square->valueForKeyPath("sides"), Value(3));
    EXPECT_EQ(square->valueForKeyPath("inner.sides"), Value(4));
    EXPECT_EQ(square->valueForKeyPath("inner.extras.colour.name"), Value("red"));
    EXPECT_EQ(valueForKeyPath(Value(Dictionary{{"a", Value(square)}}), "a.label"), Value("tri"));
    // Traced misses: "" and "." look up an empty key, "sides.more" looks up a key in an integer,
    // and "inner.inner.sides" finds a null inner. "inner..sides" has an empty middle segment, and
    // "...name.x" reads a key from a string.
    for (const char* missing : {"", "nope", "inner.nope", "sides.more", "inner.inner.sides", "inner..sides",
                                "inner.extras.colour.name.x", "."}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(square->valueForKeyPath(missing));
    }
}

// Calls on many threads while another keeps replacing the implementation: each
// call sees one whole implementation, old or new.
TEST(MethodTableConcurrency, ReplacementsRaceCallsSafely) {
    // "twice:" is a class method, so this exercises the class-level table under contention.
    const MethodInfo& twice = *Shape::staticClass().classMethod("twice:");
    const Implementation& original = twice.invoke.current();
    constexpr int kCallers = 4, kCalls = 2000, kReplacements = 200;
    // Counts the four callers and this thread, so replacing starts at the same moment as calling.
    std::latch start(kCallers + 1);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t)
        callers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kCalls; ++i) {
                Value v = Shape::staticClass().performClassMethod("twice:", {Value(i)});
                // Only the original (2i) or the +1 wrapper (2i+1) is acceptable; any other result
                // counts as wrong.
                if (v != Value(2 * i) && v != Value(2 * i + 1)) ++wrong;
            }
        });
    start.arrive_and_wait();
    for (int r = 0; r < kReplacements; ++r)
        twice.invoke.replace([&original, r](const Implementation&) -> Implementation {
            // Odd rounds put the original back. Even rounds install a wrapper around the original
            // itself rather than around the previous one, so wrappers never stack and results stay
            // within 2i or 2i+1.
            if (r % 2 == 1) return original;
            return [&original](const Receiver& rc, std::span<const Value> a) {
                return Value(*original(rc, a).intValue() + 1);
            };
        });
    for (auto& t : callers) t.join();
    // Runs after every caller has joined, so the shared table is back to the original for later
    // tests.
    twice.invoke.replace([&original](const Implementation&) -> Implementation { return original; });
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ox
