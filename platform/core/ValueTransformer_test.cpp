/*
 * Tests the transformer registry and the default reverse behaviour through a small adding
 * transformer. They cover lookup, replacement and removal by name, and the exception from a
 * one-way transformer. They also run many threads that replace and look up the same names at once.
 * Every test shares the one process-wide registry, so each test uses names prefixed with its own
 * label and removes them at the end.
 */
#include "platform/core/ValueTransformer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "testing/Raised.h"

namespace ox {
namespace {

using ::testing::IsSupersetOf;

// Adds a fixed number; remembers it so tests can tell instances apart.
class Adder : public ValueTransformer {
public:
    // `reversible` defaults to true, so Adder(n) keeps the inherited reversal, which runs the
    // forward addition.
    explicit Adder(std::int64_t amount, bool reversible = true) : amount(amount), reversible(reversible) {}
    std::optional<Value> transformedValue(const Value* v) const override {
        // The result is absent for a null pointer and for any value that has no integer reading.
        if (!v || !v->intValue()) return std::nullopt;
        return Value(*v->intValue() + amount);
    }
    bool allowsReverseTransformation() const override { return reversible; }
    const std::int64_t amount;
    const bool reversible;
};

// The static_cast holds only because every transformer these tests register is an Adder.
std::int64_t amountOf(const ValueTransformer::Ref& t) { return static_cast<const Adder&>(*t).amount; }

TEST(ValueTransformer, RegistryFindsReplacesAndRemovesByName) {
    const Value two(2);
    EXPECT_EQ(ValueTransformer::valueTransformerForName("RegistryTest.Adder"), nullptr);

    ValueTransformer::setValueTransformer(std::make_shared<Adder>(1), "RegistryTest.Adder");
    auto first = ValueTransformer::valueTransformerForName("RegistryTest.Adder");
    ASSERT_NE(first, nullptr);
    // The forward transformation adds the amount: 2 + 1 = 3.
    EXPECT_EQ(first->transformedValue(&two), Value(3));
    EXPECT_THAT(ValueTransformer::valueTransformerNames(), IsSupersetOf({"RegistryTest.Adder"}));

    // A later registration under the name wins; the earlier one stays usable by whoever holds it.
    ValueTransformer::setValueTransformer(std::make_shared<Adder>(10), "RegistryTest.Adder");
    EXPECT_EQ(amountOf(ValueTransformer::valueTransformerForName("RegistryTest.Adder")), 10);
    // `first` still holds the Adder(1) it looked up, so it still yields 2 + 1 = 3 after the name
    // moved on.
    EXPECT_EQ(first->transformedValue(&two), Value(3));

    ValueTransformer::setValueTransformer(nullptr, "RegistryTest.Adder");
    EXPECT_EQ(ValueTransformer::valueTransformerForName("RegistryTest.Adder"), nullptr);
    // Removing a name that was never registered must neither throw nor add anything.
    ValueTransformer::setValueTransformer(nullptr, "RegistryTest.NeverThere");  // nothing to remove
}

TEST(ValueTransformer, ReverseDefaultsToForwardUnlessDisallowed) {
    const Value one(1);
    Adder reversible(5);
    // Reversal falls back to the forward direction: 1 + 5 = 6.
    EXPECT_EQ(reversible.reverseTransformedValue(&one), Value(6));
    EXPECT_EQ(&reversible.transformedValueClass(), &Object::staticClass());

    Adder oneWay(5, false);
    Exception e = testing::raised([&] { oneWay.reverseTransformedValue(&one); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    // Adder declares no class of its own, so the reason names ValueTransformer.
    EXPECT_EQ(e.reason(), "ValueTransformer does not allow reverse transformation");
}

// Writers replace and remove names while readers look them up and use what
// they find: every lookup sees a whole transformer or none.
TEST(ValueTransformer, RegistryIsSafeFromManyThreads) {
    // Even-numbered threads write and odd-numbered ones read, four of each.
    constexpr int kThreads = 8, kRounds = 2000;
    const std::vector<std::string> names = {"Threads.A", "Threads.B", "Threads.C"};
    // The latch holds every thread until all have arrived, so writers and readers overlap as much
    // as possible.
    std::latch start(kThreads);
    std::atomic<int> bad{0};
    const Value zero(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                // Offsetting by the thread number spreads the threads over the three names in each
                // round.
                const std::string& name = names[static_cast<std::size_t>(i + t) % names.size()];
                if (t % 2 == 0) {
                    // Every seventh write removes the name, so readers also meet lookups that find
                    // nothing.
                    if (i % 7 == 0) ValueTransformer::setValueTransformer(nullptr, name);
                    else ValueTransformer::setValueTransformer(std::make_shared<Adder>(i), name);
                } else if (auto found = ValueTransformer::valueTransformerForName(name)) {
                    auto out = found->transformedValue(&zero);
                    // Adding to zero yields exactly the amount. For Adder(i) the result must equal
                    // i, so any other result means the lookup returned an inconsistent object.
                    if (!out || *out != Value(amountOf(found))) ++bad;
                } else {
                    (void)ValueTransformer::valueTransformerNames();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // Removing the names afterwards leaves the shared registry without this test's entries.
    for (const auto& name : names) ValueTransformer::setValueTransformer(nullptr, name);
    for (const auto& name : names) EXPECT_EQ(ValueTransformer::valueTransformerForName(name), nullptr);
}

}  // namespace
}  // namespace ox
