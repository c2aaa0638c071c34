/*
 * Exercises enumerators and random-access views through two consumers: walk, which uses range-for
 * over ox_fastEnumerate, and batchSizes, which drives the batch protocol directly and records each
 * batch's length. The enumerator tests check laziness, one transform per element per walk, and
 * batch splits across inner collections. They also check restarts after an abandoned walk,
 * independent walks on several threads, and raising when a source's mutation word moves. The view
 * tests check lookups, range errors, nesting, logging of absent forward-map results, and copies of
 * the compound and mapping collections.
 */
#include "kit/collections/OXFastEnumerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/collections/OXCompoundRandomAccessCollection.h"
#include "kit/collections/OXMappingRandomAccessCollection.h"
#include "kit/collections/internal/OXCollectionSupport.h"
#include "kit/logging/OXLogger.h"
#include "kit/logging/OXNullability.h"
#include "platform/core/Exception.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ox::testing::raised;

std::vector<Value> walk(const Value& source) {
    std::vector<Value> out;
    for (const Value& v : ox_fastEnumerate(source)) out.push_back(v);
    return out;
}

// The batch sizes a consumer with a 16-slot buffer sees.
std::vector<std::size_t> batchSizes(const Value& source) {
    // A zeroed state record starts a fresh walk. Running on to the zero return also lets an
    // enumerator free its per-thread walk state.
    OXFastEnumerationState state;
    Value buffer[OXFastEnumerationBatchSize];
    std::vector<std::size_t> sizes;
    while (std::size_t n = ox_countByEnumerating(source, state, buffer, OXFastEnumerationBatchSize)) sizes.push_back(n);
    return sizes;
}

// Integers from `from` up to, but not including, `to`.
Array numbers(int from, int to) {
    Array a;
    for (int i = from; i < to; ++i) a.emplace_back(i);
    return a;
}

std::vector<Value> values(const Array& a) { return std::vector<Value>(a.begin(), a.end()); }

TEST(OXFastEnumerator, PlainEnumeratorForwardsToItsSource) {
    auto e = ox_enumerator(Array{"a", "b"});
    EXPECT_THAT(walk(e), ElementsAre("a", "b"));
    // copy answers the enumerator itself, so the pointers compare equal.
    EXPECT_EQ(e->copy(), e);
    EXPECT_FALSE(e->operation());
    // A dictionary is walked by its keys.
    EXPECT_THAT(walk(Value(Dictionary{{"k1", 1}, {"k2", 2}})), ElementsAre("k1", "k2"));
    // A plain integer is not a batch source, so the walk raises.
    EXPECT_EQ(raised([] { walk(Value(5)); }).name(), NSInvalidArgumentException);
}

TEST(OXFastEnumerator, MapIsLazyAndRunsOncePerElementPerWalk) {
    int calls = 0;
    auto mapped = ox_enumerator(numbers(0, 40))->map([&](const Value& v) {
        ++calls;
        return Value(*v.intValue() * 2);
    });
    // Building the mapped enumerator runs nothing.
    EXPECT_EQ(calls, 0);
    // The source array arrives as one batch of 40. The map operation writes at most 16 results per
    // call, which gives three batches.
    EXPECT_EQ(batchSizes(mapped), (std::vector<std::size_t>{16, 16, 8}));
    EXPECT_EQ(calls, 40);

    calls = 0;
    for (const Value& v : ox_fastEnumerate(mapped)) {
        EXPECT_EQ(v, Value(0));
        break;
    }
    // Work runs at most one batch ahead, so breaking after the first element has mapped between
    // one and sixteen elements.
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 16);

    // After the abandoned walk, a new one starts over.
    std::vector<Value> expected;
    for (int i = 0; i < 40; ++i) expected.emplace_back(2 * i);
    // The new walk begins with a zeroed state record, which resets the per-thread walk state, so
    // all 40 come out from the start.
    EXPECT_THAT(walk(mapped), ElementsAreArray(expected));
}

TEST(OXFastEnumerator, FlatMapDeliversInnerCollectionsAcrossBatches) {
    int calls = 0;
    auto flat = ox_enumerator(Array{40, 0, 3})->flatMap([&](const Value& n) {
        ++calls;
        return Value(numbers(0, static_cast<int>(*n.intValue())));
    });
    // 16 + 16 from the first collection, then its last 8 with the third's 3.
    EXPECT_EQ(batchSizes(flat), (std::vector<std::size_t>{16, 16, 11}));
    EXPECT_EQ(calls, 3);  // resuming a collection does not map its element again

    std::vector<Value> expected = values(numbers(0, 40));
    for (int i = 0; i < 3; ++i) expected.emplace_back(i);
    EXPECT_THAT(walk(flat), ElementsAreArray(expected));

    // Nested: flattening a source of mapped enumerators.
    auto nested = ox_enumerator(Array{Value(ox_enumerator(Array{1, 2})->map([](const Value& v) { return Value(*v.intValue() * 10); })),
                                      Value(Array{3})})
                      ->flatten();
    // The mapped enumerator is not an array, so flatten resumes it by walking it again from its
    // start.
    EXPECT_THAT(walk(nested), ElementsAre(10, 20, 3));
}

TEST(OXFastEnumerator, AnAbandonedFlattenWalkRestartsFromTheFirstCollection) {
    // With two 20-item collections, the first batch is 16 of the first collection and the second
    // batch holds its last 4 plus 12 of the second. Breaking at 18 therefore leaves the second
    // collection held as the current one.
    auto flat = ox_enumerator(Array{Value(numbers(0, 20)), Value(numbers(100, 120))})->flatten();
    int seen = 0;
    for (const Value& v : ox_fastEnumerate(flat)) {
        (void)v;
        if (++seen == 18) break;  // inside the first collection's second batch
    }
    std::vector<Value> expected = values(numbers(0, 20));
    for (const Value& v : numbers(100, 120)) expected.push_back(v);
    // A new walk clears the held inner collection, so this walk starts at 0 again rather than
    // partway into the second collection.
    EXPECT_THAT(walk(flat), ElementsAreArray(expected));
}

TEST(OXFastEnumerator, ThreadsWalkOneMappedEnumeratorIndependently) {
    auto mapped = ox_enumerator(numbers(0, 1000))->map([](const Value& v) { return Value(*v.intValue() + 1); });
    std::vector<Value> expected = values(numbers(1, 1001));
    std::vector<std::vector<Value>> results(4);
    std::vector<std::thread> threads;
    // All four threads walk the same enumerator. Walk states are keyed by thread id, so their
    // batches never interleave.
    for (auto& result : results) threads.emplace_back([&mapped, &result] { result = walk(mapped); });
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_THAT(result, ElementsAreArray(expected));
}

// A source with a mutation word the test moves by hand.
class Changing : public Object, public OXFastEnumeration {
    OX_CLASS(Changing, Object)
public:
    // Five items, delivered in place as a single batch.
    Array items = numbers(0, 5);
    unsigned long mutations = 0;
    std::size_t countByEnumerating(OXFastEnumerationState& state, Value*, std::size_t) override {
        // A non-zero state means the single batch has gone out, so the walk ends.
        if (state.state) return 0;
        state.state = 1;
        state.itemsPtr = items.data();
        // The consumer compares this counter; the tests bump it by hand to signal a change.
        state.mutationsPtr = &mutations;
        return items.size();
    }
};
OX_REGISTER_CLASS(Changing, c) {}

TEST(OXFastEnumerator, AWalkRaisesWhenTheSourceChanges) {
    auto source = std::make_shared<Changing>();
    int visited = 0;
    Exception e = raised([&] {
        for (const Value& v : ox_fastEnumerate(source)) {
            (void)v;
            // The change lands while the second element is in hand. The next step compares the
            // word and raises before a third is seen, so visited stays 2.
            if (++visited == 2) ++source->mutations;
        }
    });
    EXPECT_EQ(e.name(), NSGenericException);
    EXPECT_EQ(visited, 2);

    // Also through an enumerator with an operation, which reports its source's word.
    auto mapped = OXFastEnumerator::make(Value(source))->map([](const Value& v) { return v; });
    visited = 0;
    EXPECT_EQ(raised([&] {
                  for (const Value& v : ox_fastEnumerate(mapped)) {
                      (void)v;
                      if (++visited == 1) ++source->mutations;
                  }
              }).name(),
              NSGenericException);
}

TEST(OXFastEnumerator, AWalkRaisesOnTheStepAfterTheChangeWhereverItFalls) {
    // 40 items: one batch read in place, or 16 + 16 + 8 through a mapping operation.
    const std::vector<std::pair<const char*, bool>> sources = {{"in place", false}, {"mapped", true}};
    for (const auto& [name, mapped] : sources) {
        // The positions sit at, just before and just after the 16-item boundaries, plus the last
        // item. The check is thus exercised within a batch, at a batch's end and at the walk's
        // end.
        for (int at : {1, 15, 16, 17, 32, 40}) {
            SCOPED_TRACE(std::string(name) + " changed at " + std::to_string(at));
            auto source = std::make_shared<Changing>();
            source->items = numbers(0, 40);
            Value walked = mapped ? Value(OXFastEnumerator::make(Value(source))->map([](const Value& v) { return v; }))
                                  : Value(source);
            std::vector<Value> seen;
            EXPECT_EQ(raised([&] {
                          for (const Value& v : ox_fastEnumerate(walked)) {
                              seen.push_back(v);
                              if (static_cast<int>(seen.size()) == at) ++source->mutations;
                          }
                      }).name(),
                      NSGenericException);
            // No item after the change is delivered.
            EXPECT_THAT(seen, ElementsAreArray(values(numbers(0, at))));
        }
    }
}

TEST(OXFastEnumerator, FlattenResumesEveryKindOfInnerCollection) {
    Dictionary twenty;
    std::vector<Value> twentyKeys;
    for (int i = 0; i < 20; ++i) {
        // Zero-padding keeps the keys' text order the same as their numeric order.
        std::string key = (i < 10 ? "k0" : "k") + std::to_string(i);
        twenty.emplace(key, i);
        twentyKeys.emplace_back(key);
    }
    std::vector<Value> plusOne;
    for (int i = 1; i <= 40; ++i) plusOne.emplace_back(i);

    struct Case {
        const char* name;
        Value inner;
        std::vector<Value> items;
    };
    // Arrays are copied in place by flatMap; every other kind here goes through
    // resumeInnerCollection, which walks it again from its start.
    const std::vector<Case> cases = {
        {"array", Value(numbers(0, 40)), values(numbers(0, 40))},
        {"array of text", Value(Array{"a", "a text longer than any short-string buffer", "c"}),
         {"a", "a text longer than any short-string buffer", "c"}},
        {"plain enumerator", Value(ox_enumerator(numbers(0, 40))), values(numbers(0, 40))},
        {"mapped enumerator", Value(ox_enumerator(numbers(0, 40))->map([](const Value& v) {
             return Value(*v.intValue() + 1);
         })),
         plusOne},
        {"dictionary", Value(twenty), twentyKeys},
        {"empty array", Value(Array{}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three items ahead and six behind, so the inner collection starts and ends mid-batch.
        auto flat = ox_enumerator(Array{Value(numbers(100, 103)), c.inner, Value(Array{}), Value(numbers(200, 206))})
                        ->flatten();
        std::vector<Value> expected = values(numbers(100, 103));
        expected.insert(expected.end(), c.items.begin(), c.items.end());
        for (const Value& v : numbers(200, 206)) expected.push_back(v);

        // Flatten fills every batch across collection boundaries, so all batches are full except a
        // final remainder. The array case has 3 + 40 + 6 = 49 items, giving 16, 16, 16, 1; the
        // empty-array case has 9 items in one batch.
        std::vector<std::size_t> expectedSizes(expected.size() / OXFastEnumerationBatchSize, OXFastEnumerationBatchSize);
        if (expected.size() % OXFastEnumerationBatchSize) expectedSizes.push_back(expected.size() % OXFastEnumerationBatchSize);
        EXPECT_EQ(batchSizes(flat), expectedSizes);
        EXPECT_THAT(walk(flat), ElementsAreArray(expected));
        EXPECT_THAT(walk(flat), ElementsAreArray(expected));  // a finished walk leaves nothing behind
    }
}

// ---- views ----

TEST(OXCompoundRandomAccessCollection, ConcatenatesWithoutCopying) {
    // The empty array in the middle adds nothing to the count or the walk.
    auto compound = OXCompoundRandomAccessCollection::make({Array{"a", "b"}, Array{}, Array{"c"}});
    EXPECT_THAT(walk(compound), ElementsAre("a", "b", "c"));
    EXPECT_EQ(compound->count(), 3u);
    EXPECT_EQ(compound->objectAtIndex(2), Value("c"));
    EXPECT_EQ((*compound)[0], Value("a"));
    EXPECT_EQ(compound->indexOfObject("c"), 2u);
    EXPECT_EQ(compound->indexOfObject("z"), OXNotFound);
    EXPECT_TRUE(compound->containsObject("b"));
    EXPECT_EQ(compound->firstObject(), Value("a"));
    EXPECT_EQ(compound->lastObject(), Value("c"));

    Exception e = raised([&] { compound->objectAtIndex(3); });
    EXPECT_EQ(e.name(), NSRangeException);
    // With three items, index 3 is the first one out of range.
    EXPECT_EQ(e.reason(), "index 3 is out of bounds");

    auto empty = OXCompoundRandomAccessCollection::make({Array{}, Array{}});
    // An empty compound answers nullopt for first and last rather than raising.
    EXPECT_EQ(empty->firstObject(), std::nullopt);
    EXPECT_EQ(empty->lastObject(), std::nullopt);
    EXPECT_TRUE(walk(empty).empty());
}

TEST(OXCompoundRandomAccessCollection, WalksInBatchesAcrossCollections) {
    auto compound = OXCompoundRandomAccessCollection::make({numbers(0, 40), numbers(40, 60)});
    // The 60 items come in batches of 16; the third batch, items 32 to 47, spans both collections.
    EXPECT_EQ(batchSizes(compound), (std::vector<std::size_t>{16, 16, 16, 12}));
    EXPECT_THAT(walk(compound), ElementsAreArray(values(numbers(0, 60))));
    EXPECT_EQ(compound->objectAtIndex(45), Value(45));
    EXPECT_EQ(compound->indexOfObject(Value(41)), 41u);
}

// The forward map multiplies by 10. The reverse map divides only multiples of 10 and answers
// nullopt for anything else.
OXMappingRandomAccessCollection::Ref tens(Array a) {
    return OXMappingRandomAccessCollection::make(
        std::move(a), [](const Value& v) { return std::optional<Value>(*v.intValue() * 10); },
        [](const Value& v) -> std::optional<Value> {
            if (auto i = v.intValue(); i && *i % 10 == 0) return Value(*i / 10);
            return std::nullopt;
        });
}

TEST(OXMappingRandomAccessCollection, PresentsThroughBothMaps) {
    auto view = tens({1, 2, 3});
    EXPECT_EQ(view->count(), 3u);
    EXPECT_EQ(view->objectAtIndex(1), Value(20));
    EXPECT_EQ(view->indexOfObject(30), 2u);
    // 7 is not a multiple of 10, so the reverse map gives nothing. 70 maps back to 7, which is not
    // in the array.
    EXPECT_EQ(view->indexOfObject(7), OXNotFound);
    EXPECT_EQ(view->indexOfObject(70), OXNotFound);
    EXPECT_FALSE(view->containsObject(7));
    EXPECT_EQ(view->firstObject(), Value(10));
    EXPECT_EQ(view->lastObject(), Value(30));
    EXPECT_EQ(tens({})->firstObject(), std::nullopt);
    EXPECT_THAT(walk(view), ElementsAre(10, 20, 30));
    EXPECT_EQ(raised([&] { view->objectAtIndex(3); }).name(), NSRangeException);

    // Views nest: a compound over a mapped view and an array, mapped again.
    auto compound = OXCompoundRandomAccessCollection::make({Value(view), Array{4}});
    EXPECT_THAT(walk(compound), ElementsAre(10, 20, 30, 4));
    EXPECT_EQ(compound->indexOfObject(20), 1u);
    auto again = OXMappingRandomAccessCollection::make(
        Value(compound), [](const Value& v) { return std::optional<Value>(*v.intValue() + 1); },
        [](const Value& v) { return std::optional<Value>(*v.intValue() - 1); });
    EXPECT_THAT(walk(again), ElementsAre(11, 21, 31, 5));
    // 5 minus one is 4, which sits at index 3 of the compound.
    EXPECT_EQ(again->indexOfObject(5), 3u);
}

TEST(OXMappingRandomAccessCollection, RequiresBothMaps) {
    Exception e = raised([] {
        // A null forward map makes make raise a parameter assertion that names both maps.
        OXMappingRandomAccessCollection::make(Array{}, nullptr, [](const Value& v) { return std::optional<Value>(v); });
    });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_THAT(e.reason(), StartsWith("Parameter assertion failure: forwardMap && reverseMap in "));
    EXPECT_THAT(e.reason(), HasSubstr("OXMappingRandomAccessCollection:"));
}

struct CapturingTarget : OXLoggerTarget {
    std::vector<std::string> lines;
    void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel level,
                      std::string_view category) override {
        // The fields are joined with '|' so a single string comparison checks message, file, line,
        // level and category.
        lines.push_back(std::string(message) + "|" + file + "|" + std::to_string(line) + "|" +
                        std::to_string(static_cast<int>(level)) + "|" + std::string(category));
    }
};

TEST(OXMappingRandomAccessCollection, AnAbsentForwardMapResultIsLoggedAndReadAsNull) {
    auto target = std::make_shared<CapturingTarget>();
    OXLogger::sharedLogger().registerTarget(target, OXLogLevel::Error);
    auto view = OXMappingRandomAccessCollection::make(
        Array{1, 2}, [](const Value& v) { return v == Value(2) ? std::nullopt : std::optional<Value>(v); },
        [](const Value& v) { return std::optional<Value>(v); });
    EXPECT_EQ(view->objectAtIndex(0), Value(1));
    EXPECT_TRUE(target->lines.empty());
    // The forward map answers nothing for 2, so the item reads as null and one line is logged.
    EXPECT_TRUE(view->objectAtIndex(1).isNull());
    // The walk maps 2 again and logs a second time, which gives the two lines checked below.
    EXPECT_THAT(walk(view), ElementsAre(1, Value()));
    // The target is unregistered before the check so that later logging does not add to the
    // captured lines.
    OXLogger::sharedLogger().unregisterTarget(target);
    const std::string expected = std::string(OXNullabilityMessage) + "|OXNullability|17|3|DEDiv";
    EXPECT_THAT(target->lines, ElementsAre(expected, expected));
}

TEST(OXRandomAccessViews, CopiesHoldCopiesOfTheCollections) {
    auto view = tens({1, 2});
    auto compound = OXCompoundRandomAccessCollection::make({Value(view), Array{5}});
    Value copy = compound->copy();
    auto copied = std::dynamic_pointer_cast<OXCompoundRandomAccessCollection>(copy.object());
    ASSERT_TRUE(copied);
    // The copy is a distinct compound object.
    EXPECT_NE(copied, compound);
    EXPECT_THAT(walk(copy), ElementsAreArray(walk(compound)));
    // The view inside is copied to a new object, while the array element compares equal to the
    // original's.
    EXPECT_NE(copied->collections()[0].object(), compound->collections()[0].object());
    EXPECT_EQ(copied->collections()[1], compound->collections()[1]);

    auto viewCopy = std::dynamic_pointer_cast<OXMappingRandomAccessCollection>(view->copy().object());
    ASSERT_TRUE(viewCopy);
    EXPECT_NE(viewCopy, view);
    EXPECT_THAT(walk(viewCopy), ElementsAre(10, 20));
}

}  // namespace
}  // namespace ox
