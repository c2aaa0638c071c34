// GCC 12 reports the vector reallocation inside the mutation test as a use
// after free, although the walk raises before touching the old storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

#include "kit/collections/OXFunctional.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <list>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/collections/OXWith.h"
#include "platform/core/Error.h"
#include "platform/core/Exception.h"
#include "testing/Raised.h"

namespace ox {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

using ox::testing::raised;

// Equal by value, told apart by tag: shows which of several equal elements won.
struct Tagged {
    // Only value is compared by the tests' less-than callbacks; tag is read afterwards to see
    // which element was returned.
    int value;
    char tag;
};

TEST(OXFunctionalArray, MapFilterAndCountKeepOrder) {
    std::vector<int> xs{1, 2, 3, 4, 5};
    // The mapped strings come out in input order, and for a vector the result is again a vector of
    // the callback's type.
    EXPECT_THAT(ox_map(xs, [](int x) { return std::to_string(x * 10); }), ElementsAre("10", "20", "30", "40", "50"));
    EXPECT_THAT(ox_filter(xs, [](int x) { return x % 2 == 1; }), ElementsAre(1, 3, 5));
    EXPECT_EQ(ox_countIf(xs, [](int x) { return x > 2; }), 3u);
    // compactMap drops elements whose callback answers absent and unwraps the rest: 1, 3 and 5
    // give 1, 9 and 25, and the evens vanish.
    EXPECT_THAT(ox_compactMap(xs, [](int x) { return x % 2 ? std::optional<int>(x * x) : std::nullopt; }),
                ElementsAre(1, 9, 25));

    // The counter proves the callback is never called for an empty input, which then maps to an
    // empty result.
    int calls = 0;
    EXPECT_TRUE(ox_map(std::vector<int>{}, [&](int x) { return ++calls + x; }).empty());
    EXPECT_EQ(calls, 0);

    // Any range walks in order too.
    EXPECT_THAT(ox_map(std::list<int>{1, 2, 3}, [](int x) { return x * 2; }), ElementsAre(2, 4, 6));
    // For the deque {1, 2, 1} the last match is at index 2, not the first match at index 0.
    EXPECT_EQ(ox_lastIndex(std::deque<int>{1, 2, 1}, [](int x) { return x == 1; }), 2u);
}

TEST(OXFunctionalArray, MapRaisesWhenTheCallbackAnswersAbsent) {
    std::vector<int> xs{1, 2, 3};
    // Element 2 answers nullopt, so the whole map raises NSInvalidArgumentException instead of
    // returning a shorter result.
    Exception e = raised([&] { ox_map(xs, [](int x) { return x == 2 ? std::nullopt : std::optional<int>(x); }); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    // An empty shared_ptr counts as absent in the same way as nullopt.
    Exception p = raised([&] { ox_map(xs, [](int) { return std::shared_ptr<int>(); }); });
    EXPECT_EQ(p.name(), NSInvalidArgumentException);
    // A present optional is stored unwrapped.
    EXPECT_THAT(ox_map(xs, [](int x) { return std::optional<int>(x + 1); }), ElementsAre(2, 3, 4));
}

TEST(OXFunctionalArray, TryMapStopsAtTheFirstFailureAndPassesItsErrorOn) {
    std::vector<std::string> xs{"a", "b", "c"};
    ErrorRef bError = Error::make("test", 2);
    int calls = 0;
    // Only "b" fails, and it sets the error before answering absent. The walk therefore calls this
    // for "a" and "b" but never reaches "c".
    auto failAtB = [&](const std::string& s, ErrorRef* error) -> std::optional<std::string> {
        ++calls;
        if (s == "b") {
            *error = bError;
            return std::nullopt;
        }
        return s + s;
    };
    ErrorRef out;
    // A failure gives nullopt for the whole result, with no partial array.
    EXPECT_EQ(ox_tryMap(xs, failAtB, &out), std::nullopt);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(out, bError);

    // Without an error out-parameter, and with a callback that sets no error.
    EXPECT_EQ(ox_tryMap(xs, failAtB), std::nullopt);
    // out starts out holding an error. The callback fails without setting one, and the test
    // expects out to end as null, so the earlier error is not left in place.
    ErrorRef untouched = Error::make("keep", 1);
    EXPECT_EQ(ox_tryMap(xs, [](const std::string&, ErrorRef*) -> std::optional<int> { return std::nullopt; },
                        &untouched),
              std::nullopt);
    EXPECT_EQ(untouched, nullptr);

    // When every element succeeds, the optional holds the full mapped vector: each one-letter
    // string gives 1.
    auto ok = ox_tryMap(xs, [](const std::string& s, ErrorRef*) { return std::optional<std::size_t>(s.size()); });
    ASSERT_TRUE(ok);
    EXPECT_THAT(*ok, ElementsAre(1u, 1u, 1u));
}

TEST(OXFunctionalArray, ReduceStartsFromTheInitialValue) {
    // The fold starts from the initial value: 0+1+2+3 gives 6.
    EXPECT_EQ(ox_reduce(std::vector<int>{1, 2, 3}, std::plus<>(), 0), 6);
    std::optional<int> none;
    // An empty input returns the initial value unchanged, here nullopt.
    EXPECT_EQ(ox_reduce(std::vector<int>{}, [](std::optional<int> a, int) { return a; }, none), std::nullopt);
    // ">" comes out first in ">ab", so the initial value is the left operand of the first call.
    EXPECT_EQ(ox_reduce(std::vector<std::string>{"a", "b"}, std::plus<>(), std::string(">")), ">ab");
}

TEST(OXFunctionalArray, SearchesFromEitherEnd) {
    const std::vector<std::string> xs{"a", "b", "a"};
    auto isA = [](const std::string& s) { return s == "a"; };
    auto isZ = [](const std::string& s) { return s == "z"; };
    EXPECT_EQ(ox_firstIndex(xs, isA), 0u);
    EXPECT_EQ(ox_lastIndex(xs, isA), 2u);
    // No match gives the OXNotFound sentinel from both directions.
    EXPECT_EQ(ox_firstIndex(xs, isZ), OXNotFound);
    EXPECT_EQ(ox_lastIndex(xs, isZ), OXNotFound);
    // The sentinel's exact value is pinned here, so any change to it fails this test.
    EXPECT_EQ(OXNotFound, 9223372036854775807ull);
    EXPECT_EQ(ox_first(xs, isZ), std::nullopt);
    EXPECT_EQ(ox_last(xs, isA), "a");

    // Index variants see each element's own index, also when walking backwards.
    std::vector<std::size_t> seen;
    // record never matches, so the backward walk visits every element. seen shows it passes each
    // element's own index: 2, then 1, then 0.
    auto record = [&](const std::string&, std::size_t i) {
        seen.push_back(i);
        return false;
    };
    EXPECT_EQ(ox_lastWithIndex(xs, record), std::nullopt);
    EXPECT_THAT(seen, ElementsAre(2u, 1u, 0u));
    // Index 0 is excluded, so the first match is the "a" at index 2.
    EXPECT_EQ(ox_firstWithIndex(xs, [](const std::string& s, std::size_t i) { return s == "a" && i > 0; }), "a");
    EXPECT_EQ(ox_firstIndexWithIndex(xs, [](const std::string&, std::size_t i) { return i == 1; }), 1u);
    // Index 2 is excluded, so searching from the end finds index 0.
    EXPECT_EQ(ox_lastIndexWithIndex(xs, [](const std::string& s, std::size_t i) { return s == "a" && i < 2; }), 0u);
}

TEST(OXFunctionalArray, QuantifiersStopAtTheFirstDecisiveElement) {
    const std::vector<int> empty;
    auto positive = [](int x) { return x > 0; };
    // On an empty input any is false, while all and none are true because no element contradicts
    // them.
    EXPECT_FALSE(ox_anySatisfy(empty, positive));
    EXPECT_TRUE(ox_allSatisfy(empty, positive));
    EXPECT_TRUE(ox_noneSatisfy(empty, positive));

    std::vector<int> xs{1, -1, 2, 3};
    int calls = 0;
    auto counted = [&](int x) {
        ++calls;
        return x > 0;
    };
    // allSatisfy stops at -1, the second element, so the callback ran exactly twice.
    EXPECT_FALSE(ox_allSatisfy(xs, counted));
    EXPECT_EQ(calls, 2);
    calls = 0;
    // anySatisfy is decided by the first element, 1, so it stops after one call.
    EXPECT_TRUE(ox_anySatisfy(xs, counted));
    EXPECT_EQ(calls, 1);
    // The 1 already satisfies positive, so noneSatisfy is false.
    EXPECT_FALSE(ox_noneSatisfy(xs, positive));
}

TEST(OXFunctionalArray, MaxAndMinKeepTheFirstOfEqualElements) {
    auto less = [](const Tagged& a, const Tagged& b) { return a.value < b.value; };
    // Both 'a' and 'c' hold the largest value 3, and 'a' is expected, so a later equal element
    // never replaces the one already kept.
    auto max = ox_max(std::vector<Tagged>{{3, 'a'}, {1, 'b'}, {3, 'c'}}, less);
    ASSERT_TRUE(max);
    EXPECT_EQ(max->tag, 'a');
    auto min = ox_min(std::vector<Tagged>{{1, 'a'}, {2, 'b'}, {1, 'c'}}, less);
    ASSERT_TRUE(min);
    EXPECT_EQ(min->tag, 'a');
    // An empty input yields an empty optional.
    EXPECT_FALSE(ox_max(std::vector<Tagged>{}, less));

    // The callback is never asked about the first element alone.
    std::vector<std::pair<int, int>> asked;
    // For {5, 4, 6} the first call compares 4 against 5 with the candidate first. 4 then becomes
    // the best, and 6 is compared against 4.
    ox_min(std::vector<int>{5, 4, 6}, [&](int a, int b) {
        asked.emplace_back(a, b);
        return a < b;
    });
    EXPECT_THAT(asked, ElementsAre(std::pair(4, 5), std::pair(6, 4)));
}

TEST(OXFunctionalArray, PairwiseVisitsAdjacentPairs) {
    std::vector<std::string> calls;
    auto record = [&](const std::string& a, const std::string& b, std::size_t i) {
        calls.push_back(a + b + std::to_string(i));
    };
    // Three elements give two calls, each with the index of the pair's first element: "ab0" and
    // "bc1".
    ox_pairwise(std::vector<std::string>{"a", "b", "c"}, record);
    EXPECT_THAT(calls, ElementsAre("ab0", "bc1"));
    calls.clear();
    // Fewer than two elements give no pair and no call.
    ox_pairwise(std::vector<std::string>{"a"}, record);
    ox_pairwise(std::vector<std::string>{}, record);
    EXPECT_TRUE(calls.empty());
}

TEST(OXFunctionalArray, BuildsSetsAndDictionaries) {
    std::vector<std::string> xs{"a", "b", "c", "b"};
    // Both "b"s are removed, not only the first.
    EXPECT_THAT(ox_arrayByRemovingObject(xs, std::string("b")), ElementsAre("a", "c"));
    EXPECT_THAT(ox_set(xs), UnorderedElementsAre("a", "b", "c"));
    // orderedSet keeps each value at its first occurrence: {3, 1, 3, 2, 1} becomes 3, 1, 2.
    EXPECT_THAT(ox_orderedSet(std::vector<int>{3, 1, 3, 2, 1}), ElementsAre(3, 1, 2));

    // classify groups elements under the callback's result and keeps input order within each
    // group.
    auto byParity = ox_classify(std::vector<int>{1, 2, 3, 4}, [](int x) { return x % 2 ? "odd" : "even"; });
    EXPECT_EQ(byParity.size(), 2u);
    EXPECT_THAT(byParity.at("odd"), ElementsAre(1, 3));
    EXPECT_THAT(byParity.at("even"), ElementsAre(2, 4));

    // The callback gives the key and the element is the value, so length 2 maps to "bb".
    auto byLength = ox_dictionaryWithMappedKeys(std::vector<std::string>{"a", "bb"},
                                                [](const std::string& s) { return s.size(); });
    EXPECT_EQ(byLength.at(2), "bb");

    // An absent value leaves its element out.
    auto lengths = ox_dictionaryWithMappedValues(std::vector<std::string>{"a", "", "ccc"}, [](const std::string& s) {
        return s.empty() ? std::nullopt : std::optional<std::size_t>(s.size());
    });
    EXPECT_EQ(lengths, (std::unordered_map<std::string, std::size_t>{{"a", 1}, {"ccc", 3}}));
}

TEST(OXFunctionalArray, DuplicateDictionaryKeysRaiseInternalAssertions) {
    Exception identical = raised([] {
        // "ab" and "cd" both have size 2, so the second insert meets an existing key.
        ox_dictionaryWithMappedKeys(std::vector<std::string>{"ab", "cd"}, [](const std::string& s) { return s.size(); });
    });
    EXPECT_EQ(identical.name(), NSInternalInconsistencyException);
    // The reason text starts with the assertion prefix, names the array file tag and quotes the
    // clashing key and both elements.
    EXPECT_THAT(identical.reason(), StartsWith("Assertion failure: "));
    EXPECT_THAT(identical.reason(), HasSubstr("NSArray+Functional"));
    EXPECT_THAT(identical.reason(), HasSubstr(". An identical key (2) was returned for two elements (ab, cd)."));

    int calls = 0;
    Exception twice = raised([&] {
        // The second "a" is already a key in the result, so the call raises before asking the
        // callback a second time.
        ox_dictionaryWithMappedValues(std::vector<std::string>{"a", "a"}, [&](const std::string& s) {
            ++calls;
            return s;
        });
    });
    EXPECT_EQ(twice.name(), NSInternalInconsistencyException);
    EXPECT_THAT(twice.reason(), HasSubstr(". The same element key (a) exists twice in the array"));
    EXPECT_EQ(calls, 1);  // the check comes before the callback

    // Only a key repeats: an element whose value was absent is asked again.
    std::vector<std::string> asked;
    // The first call ("a") answers absent, so "a" is not stored. The later "a" is therefore asked
    // again and stored with 3, and "b" gets 2. The duplicate check looks at keys already in the
    // result, not at elements already seen.
    auto secondTime = ox_dictionaryWithMappedValues(std::vector<std::string>{"a", "b", "a"}, [&](const std::string& s) {
        asked.push_back(s);
        return asked.size() == 1 ? std::nullopt : std::optional<std::size_t>(asked.size());
    });
    EXPECT_EQ(secondTime, (std::unordered_map<std::string, std::size_t>{{"b", 2}, {"a", 3}}));
    EXPECT_THAT(asked, ElementsAre("a", "b", "a"));

    // An absent key cannot be inserted.
    EXPECT_EQ(raised([] {
                  // A classify key callback that answers an empty optional raises
                  // NSInvalidArgumentException.
                  ox_classify(std::vector<int>{1}, [](int) { return std::optional<int>(); });
              }).name(),
              NSInvalidArgumentException);
}

TEST(OXFunctionalArray, SelectorNamesJoinComponents) {
    struct Case {
        std::vector<std::string> components;
        std::string name;
    };
    // The expected names fit this rule: capitalize the first character of every component after
    // the first, concatenate, remove spaces, then lowercase the first character. For example, " "
    // + "Do" + "It now" becomes "DoItnow" and then "doItnow". "for key" becomes "Forkey", so only
    // the first letter of a component is raised.
    const Case cases[] = {
        {{"set", "value", "for key"}, "setValueForkey"},
        {{"URL", "path"}, "uRLPath"},
        {{" ", "Do", "it now"}, "doItnow"},
        {{"", "a\tb", "c"}, "a\tbC"},      // only U+0020 is removed
        {{"élan", "été"}, "élanÉté"},     // the first character's case maps beyond ASCII
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ox_selectorNameFromComponents(c.components), c.name);
}

TEST(OXFunctionalArray, RandomObjectDrawsOnlyMembers) {
    // An empty input gives nullopt, and a single element is always drawn.
    EXPECT_EQ(ox_randomObject(std::vector<int>{}), std::nullopt);
    EXPECT_EQ(ox_randomObject(std::vector<int>{7}), 7);
    std::set<int> drawn;
    const std::vector<int> xs{1, 2, 3};
    // With 300 draws from three elements, every member is expected to appear, and nothing outside
    // the vector may appear.
    for (int i = 0; i < 300; ++i) drawn.insert(*ox_randomObject(xs));
    EXPECT_EQ(drawn, (std::set<int>{1, 2, 3}));
}

TEST(OXFunctionalArray, AbsentCallbacksRaiseWhereChecked) {
    const std::vector<int> xs{1, 2};
    std::function<int(int)> noMap;
    std::function<bool(int)> noPredicate;
    std::function<bool(int, std::size_t)> noIndexed;
    std::function<int(int, int)> noReduce;
    // Each entry passes an empty std::function. The check happens before any element is walked, as
    // the empty-vector entry shows.
    const std::vector<std::pair<std::string, std::function<void()>>> checked = {
        {"ox_map", [&] { ox_map(xs, noMap); }},
        {"ox_filter", [&] { ox_filter(xs, noPredicate); }},
        {"ox_countIf", [&] { ox_countIf(xs, noPredicate); }},
        {"ox_reduce", [&] { ox_reduce(xs, noReduce, 0); }},
        {"ox_firstIndex", [&] { ox_firstIndex(xs, noPredicate); }},
        {"ox_lastWithIndex", [&] { ox_lastWithIndex(xs, noIndexed); }},
        {"ox_classify", [&] { ox_classify(xs, noMap); }},
        {"ox_map", [&] { ox_map(std::set<int>{1}, noMap); }},
        {"ox_filter", [&] { ox_filter(std::map<int, int>{{1, 1}}, std::function<bool(int, int)>()); }},
        // Checked before anything is walked, even for an empty receiver.
        {"ox_map", [&] { ox_map(std::vector<int>{}, noMap); }},
    };
    for (const auto& [operation, call] : checked) {
        Exception e = raised(call);
        EXPECT_EQ(e.name(), NSInvalidArgumentException) << operation;
        // The reason prefix names the checked parameter ("block") and the operation. The file tag
        // follows, and always contains "+Functional:".
        EXPECT_THAT(e.reason(), StartsWith("Parameter assertion failure: block in " + operation + " on line "));
        EXPECT_THAT(e.reason(), HasSubstr("+Functional:"));
    }
    // A null function pointer is rejected in the same way. The tag follows the container kind:
    // NSArray for a vector, NSSet for a set.
    int (*noPointer)(int) = nullptr;
    EXPECT_THAT(raised([&] { ox_map(xs, noPointer); }).reason(), HasSubstr("NSArray+Functional"));
    EXPECT_THAT(raised([&] { ox_map(std::set<int>{1}, noPointer); }).reason(), HasSubstr("NSSet+Functional"));
}

TEST(OXFunctionalArray, AssertionsNameTheOperationAndItsFile) {
    const std::map<std::string, int> d{{"k", 7}};
    // The callback answers absent for every pair, so the first pair already triggers the value or
    // key assertion.
    const auto absent = [](const std::string&, int) { return std::optional<int>(); };
    const struct {
        std::function<void()> run;
        std::string reasonStart;
    } cases[] = {
        {[&] { ox_mapValues(d, absent); },
         "Parameter assertion failure: value in ox_mapValues on line NSDictionary+Functional:"},
        {[&] { ox_mapKeys(d, absent); }, "Parameter assertion failure: key in ox_mapKeys on line NSDictionary+Functional:"},
        {[] { ox_dictionaryWithMappedKeys(std::vector<int>{1, 2}, [](int) { return 0; }); },
         "Assertion failure: !dictionary[key] in ox_dictionaryWithMappedKeys on line NSArray+Functional:"},
        {[] { ox_dictionaryWithMappedValues(std::vector<int>{1, 1}, [](int x) { return x; }); },
         "Assertion failure: !dictionary[element] in ox_dictionaryWithMappedValues on line NSArray+Functional:"},
        {[] { ox_countIf(std::set<int>{1}, std::function<bool(int)>()); },
         "Parameter assertion failure: block in ox_countIf on line NSSet+Functional:"},
        {[] { ox_countIf(std::unordered_set<int>{1}, std::function<bool(int)>()); },
         "Parameter assertion failure: block in ox_countIf on line NSSet+Functional:"},
        {[] { ox_countIf(std::vector<int>{1}, std::function<bool(int)>()); },
         "Parameter assertion failure: block in ox_countIf on line NSArray+Functional:"},
    };
    for (const auto& c : cases) EXPECT_THAT(raised(c.run).reason(), StartsWith(c.reasonStart));
}

TEST(OXFunctionalArray, ACallbackThatChangesTheWalkedCollectionRaises) {
    // Each case changes its container from inside the callback. Several keep
    // the size unchanged (one element out, another in) or go on using the
    // element after the callback; none may read freed memory.
    std::vector<int> xs;
    std::set<int> s;
    std::unordered_set<int> u;
    std::map<std::string, int> m;
    std::unordered_map<int, std::string> um;
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"vector grows", [&] { ox_forEach(xs, [&](int x) { xs.push_back(x); }); }},
        {"vector grows before the kept element is copied",
         [&] { ox_filter(xs, [&](int x) { return xs.insert(xs.end(), 64, x) != xs.end(); }); }},
        {"typed count over a growing vector", [&] { ox_count(xs, [&](int x) { return xs.insert(xs.end(), 64, x) != xs.end(); }); }},
        {"set loses the current element", [&] { ox_forEach(s, [&](int x) { s.erase(x); }); }},
        {"set exchanges the current element", [&] {
             ox_forEach(s, [&](int x) {
                 s.erase(x);
                 s.insert(x + 100);
             });
         }},
        {"set filter keeps an exchanged element", [&] {
             ox_filter(s, [&](int x) {
                 s.erase(x);
                 s.insert(x + 100);
                 return true;
             });
         }},
        {"set search from the end", [&] {
             ox_last(s, [&](int x) {
                 s.erase(x);
                 s.insert(x - 100);
                 return false;
             });
         }},
        {"set exchanges an element already visited", [&] {
             ox_forEach(s, [&](int x) {
                 if (x == 2) {
                     s.erase(1);
                     s.insert(0);  // behind the walk, likely in the freed node
                 }
             });
         }},
        {"set pairs lose the next element", [&] { ox_pairwise(s, [&](int, int next, std::size_t) { s.erase(next); }); }},
        {"hashed set exchanges an element already visited", [&] {
             // first remembers the first element visited. On a later visit that element is
             // replaced by its negation, so the size stays the same while membership changes
             // behind the walk. The contains check makes the exchange happen only once.
             std::optional<int> first;
             ox_forEach(u, [&](int x) {
                 if (!first) first = x;
                 else if (u.contains(*first)) {
                     u.erase(*first);
                     u.insert(-*first);
                 }
             });
         }},
        {"map grows", [&] { ox_countIf(m, [&](const std::string&, int) { return m.emplace("z", 2).second; }); }},
        {"map exchanges the current pair", [&] {
             ox_mapValues(m, [&](const std::string& k, int v) {
                 // The key is copied before erase because k refers into the node being erased. The
                 // same holds for the value copied below.
                 const std::string key = k;
                 m.erase(key);
                 m.emplace(key + "'", v);
                 return v;
             });
         }},
        {"hashed map exchanges the current pair", [&] {
             ox_forEach(um, [&](int k, const std::string& v) {
                 const std::string value = v;
                 um.erase(k);
                 um.emplace(k + 100, value);
             });
         }},
        {"hashed map filter keeps an exchanged pair", [&] {
             ox_filter(um, [&](int k, const std::string& v) {
                 const std::string value = v;
                 um.erase(k);
                 um.emplace(k + 100, value);
                 return true;
             });
         }},
    };
    // Each run refills every container, since earlier cases leave them changed.
    for (const auto& [name, run] : cases) {
        xs = {1, 2, 3};
        s = {1, 2, 3, 4};
        u = {1, 2, 3, 4, 5, 6, 7, 8};
        m = {{"a", 1}, {"b", 2}};
        um = {{1, "one"}, {2, "two"}, {3, "three"}};
        // Every case must end in the same generic exception with the exact reason text, and none
        // may end in a crash.
        Exception e = raised(run);
        EXPECT_EQ(e.name(), NSGenericException) << name;
        EXPECT_EQ(e.reason(), "*** Collection was mutated while being enumerated.") << name;
    }

    // Changing other containers, or none, is fine.
    std::set<int> other;
    const std::set<int> walked{1, 2, 3};
    // Inserting into a different set while walking is allowed.
    ox_forEach(walked, [&](int x) { other.insert(x); });
    EXPECT_EQ(other, walked);
    EXPECT_EQ(ox_last(walked, [](int x) { return x < 3; }), 2);
    const std::unordered_map<int, int> hashed{{1, 1}, {2, 4}, {3, 9}};
    // Filtering a hashed map returns a map of the same kind holding only the kept pairs.
    EXPECT_EQ(ox_filter(hashed, [](int, int v) { return v > 1; }), (std::unordered_map<int, int>{{2, 4}, {3, 9}}));
}

// ---- sets ----

TEST(OXFunctionalSet, OperationsAnswerSetsOfTheSameKind) {
    const std::set<int> s{1, 2, 3, 4};
    // A set input returns a set, so equal results merge: 1/2=0, 2/2=1, 3/2=1, 4/2=2, giving {0, 1,
    // 2}.
    std::set<int> halves = ox_map(s, [](int x) { return x / 2; });  // equal results merge
    EXPECT_EQ(halves, (std::set<int>{0, 1, 2}));
    std::set<int> even = ox_filter(s, [](int x) { return x % 2 == 0; });
    EXPECT_EQ(even, (std::set<int>{2, 4}));
    EXPECT_EQ(ox_countIf(s, [](int x) { return x > 1; }), 3u);

    const std::unordered_set<std::string> u{"a", "bb"};
    // An unordered_set input gives an unordered_set of the callback's result type.
    std::unordered_set<std::size_t> sizes = ox_map(u, [](const std::string& x) { return x.size(); });
    EXPECT_EQ(sizes, (std::unordered_set<std::size_t>{1, 2}));

    EXPECT_EQ(ox_union(std::set<int>{1, 2}, std::set<int>{2, 3}), (std::set<int>{1, 2, 3}));
    EXPECT_EQ(ox_minus(std::set<int>{1, 2}, std::set<int>{2, 3}), (std::set<int>{1}));
    EXPECT_EQ(ox_intersect(std::set<int>{1, 2}, std::set<int>{2, 3}), (std::set<int>{2}));

    ErrorRef err = Error::make("x", 1);
    ErrorRef out;
    // The walk fails at 3, so the result is nullopt and the callback's error reaches out.
    auto failed = ox_tryMap(s, [&](int x, ErrorRef* e) -> std::optional<int> {
        if (x == 3) {
            *e = err;
            return std::nullopt;
        }
        return x;
    }, &out);
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_EQ(out, err);
    // Success keeps the set kind: each element is doubled into {2, 4, 6, 8}.
    auto doubled = ox_tryMap(s, [](int x, ErrorRef*) { return std::optional<int>(2 * x); });
    EXPECT_EQ(doubled, (std::set<int>{2, 4, 6, 8}));
}

// ---- dictionaries ----

TEST(OXFunctionalDictionary, MapsValuesAndKeys) {
    const std::map<std::string, int> d{{"a", 1}, {"b", 2}, {"c", 3}};
    // mapValues keeps the keys and gives each its new value, which is computed from both the key
    // and the value.
    std::map<std::string, std::string> texts =
        ox_mapValues(d, [](const std::string& k, int v) { return k + std::to_string(v); });
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"a", "a1"}, {"b", "b2"}, {"c", "c3"}}));

    // Equal new keys: the pair walked later wins.
    auto collapsed = ox_mapKeys(d, [](const std::string&, int v) { return v > 1; });
    EXPECT_EQ(collapsed, (std::map<bool, int>{{false, 1}, {true, 3}}));

    // An absent value drops the pair: only the odd values 1 and 3 remain, as 10 and 30.
    auto odd = ox_compactMapValues(d, [](const std::string&, int v) { return v % 2 ? std::optional(v * 10) : std::nullopt; });
    EXPECT_EQ(odd, (std::map<std::string, int>{{"a", 10}, {"c", 30}}));
    // The pair with value 2 answers absent and is dropped. The others get doubled keys.
    auto keys = ox_compactMapKeys(d, [](const std::string& k, int v) {
        return v == 2 ? std::nullopt : std::optional<std::string>(k + k);
    });
    EXPECT_EQ(keys, (std::map<std::string, int>{{"aa", 1}, {"cc", 3}}));

    EXPECT_EQ(ox_filter(d, [](const std::string& k, int) { return k != "b"; }),
              (std::map<std::string, int>{{"a", 1}, {"c", 3}}));
    EXPECT_EQ(ox_countIf(d, [](const std::string&, int v) { return v >= 2; }), 2u);
    // mapToArray follows the map's key order, a then b then c.
    EXPECT_THAT(ox_mapToArray(d, [](const std::string& k, int) { return k; }), ElementsAre("a", "b", "c"));
    // The parities 1, 0 and 1 merge into the set {0, 1}.
    EXPECT_EQ(ox_mapToSet(d, [](const std::string&, int v) { return v % 2; }), (std::set<int>{0, 1}));

    std::vector<std::string> visited;
    // forEach visits the pairs in key order.
    ox_forEach(d, [&](const std::string& k, int v) { visited.push_back(k + std::to_string(v)); });
    EXPECT_THAT(visited, ElementsAre("a1", "b2", "c3"));
}

TEST(OXFunctionalDictionary, AbsentMappedValueOrKeyRaisesNamingThePair) {
    const std::map<std::string, int> d{{"a", 1}, {"k", 7}};
    for (bool keys : {false, true}) {
        Exception e = raised([&] {
            // Only key "k" answers absent. The raised reason quotes that pair's key and value, k
            // and 7.
            auto f = [](const std::string& k, int) { return k == "k" ? std::nullopt : std::optional<int>(0); };
            if (keys) ox_mapKeys(d, f);
            else ox_mapValues(d, f);
        });
        EXPECT_EQ(e.name(), NSInvalidArgumentException);
        EXPECT_THAT(e.reason(), StartsWith("Parameter assertion failure: "));
        EXPECT_THAT(e.reason(), HasSubstr("NSDictionary+Functional:"));
        EXPECT_THAT(e.reason(), HasSubstr(". Return value of dictionary map for key k and value 7 block must not be nil"));
    }
}

TEST(OXFunctionalDictionary, TryMapValuesHandsOnTheCallbacksError) {
    const std::unordered_map<std::string, int> d{{"a", 1}, {"b", 2}};
    ErrorRef err = Error::make("x", 9);
    ErrorRef out;
    // The walk fails at value 2 after storing err, so the whole result is nullopt and out receives
    // err.
    auto failed = ox_tryMapValues(d, [&](const std::string&, int v, ErrorRef* e) -> std::optional<int> {
        if (v == 2) *e = err;
        return v == 2 ? std::nullopt : std::optional<int>(v);
    }, &out);
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_EQ(out, err);
    // When every value succeeds, the result has the same keys with negated values.
    auto ok = ox_tryMapValues(d, [](const std::string&, int v, ErrorRef*) { return std::optional<int>(-v); });
    EXPECT_EQ(ok, (std::unordered_map<std::string, int>{{"a", -1}, {"b", -2}}));
}

TEST(OXFunctionalDictionary, MergeAndRemove) {
    const std::map<std::string, int> a{{"a", 1}};
    // On a shared key, the second dictionary's value wins: "a" becomes 2.
    EXPECT_EQ(ox_merge(a, {{"a", 2}, {"b", 3}}), (std::map<std::string, int>{{"a", 2}, {"b", 3}}));
    // Merging with nothing returns an equal copy.
    EXPECT_EQ(ox_merge(a, {}), a);
    // A listed key that is missing, here "z", is ignored.
    EXPECT_EQ(ox_removeObjectsForKeys(std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 3}},
                                      std::vector<std::string>{"a", "c", "z"}),
              (std::map<std::string, int>{{"b", 2}}));
}

// ---- typed sequences ----

TEST(OXFunctionalSequence, ConvertsAndCounts) {
    const std::list<int> squares{1, 4, 9, 16};
    EXPECT_THAT(ox_asArray(squares), ElementsAre(1, 4, 9, 16));
    // ox_count returns a signed 64-bit count: 4, 9 and 16 exceed 3.
    EXPECT_EQ(ox_count(squares, [](int x) { return x > 3; }), std::int64_t{3});
    // asSet builds an unordered_set, which drops the repeated 1.
    EXPECT_EQ(ox_asSet(std::vector<int>{1, 1, 2}), (std::unordered_set<int>{1, 2}));

    std::vector<std::string> words{"apple", "avocado", "banana", "blueberry", "cherry"};
    // uniqued keeps the first element for each key. With first letters a, a, b, b and c it keeps
    // apple, banana and cherry.
    EXPECT_THAT(ox_uniqued(words, [](const std::string& w) { return w[0]; }), ElementsAre("apple", "banana", "cherry"));
    // An exception thrown by the key callback passes out unchanged.
    EXPECT_THROW(ox_uniqued(words,
                            [](const std::string& w) {
                                if (w == "banana") throw std::runtime_error("bad key");
                                return w.size();
                            }),
                 std::runtime_error);
}

TEST(OXFunctionalSequence, DictionariesNeedDistinctKeys) {
    std::vector<std::pair<std::string, int>> pairs{{"a", 1}, {"b", 2}};
    EXPECT_EQ(ox_asDictionary(pairs), (std::unordered_map<std::string, int>{{"a", 1}, {"b", 2}}));
    std::vector<std::string> words{"a", "bb"};
    // asDictionaryKeys uses each element as the key and the callback as the value.
    // asDictionaryValues, below, swaps the two roles.
    EXPECT_EQ(ox_asDictionaryKeys(words, [](const std::string& w) { return w.size(); }),
              (std::unordered_map<std::string, std::size_t>{{"a", 1}, {"bb", 2}}));
    EXPECT_EQ(ox_asDictionaryValues(words, [](const std::string& w) { return w.size(); }),
              (std::unordered_map<std::size_t, std::string>{{1, "a"}, {2, "bb"}}));

    pairs.emplace_back("a", 3);
    // The second "a" pair raises with a reason that names the repeated key.
    Exception e = raised([&] { ox_asDictionary(pairs); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_THAT(e.reason(), HasSubstr("Duplicate values for key: a"));
    // A constant key 0 for both elements is also a duplicate.
    EXPECT_EQ(raised([&] { ox_asDictionaryValues(std::vector<std::string>{"a", "b"}, [](const std::string&) { return 0; }); })
                  .name(),
              NSInvalidArgumentException);
}

// ---- with ----

struct Settings {
    int timeout = 10;
    std::string name = "default";
};

TEST(OXWith, ConfiguresACopy) {
    const Settings defaults;
    // with runs the callback on a copy and returns it, so the const original keeps its timeout.
    Settings s = with(defaults, [](Settings& x) { x.timeout = 30; });
    EXPECT_EQ(s.timeout, 30);
    EXPECT_EQ(defaults.timeout, 10);
    // An exception from the callback passes out of with.
    EXPECT_THROW(with(defaults, [](Settings&) { throw std::runtime_error("no"); }), std::runtime_error);

    // An object reference may be changed through, or replaced.
    auto original = std::make_shared<Settings>();
    // With a shared_ptr callback, the pointer itself is handed over. Changes through it reach the
    // shared object, and the same pointer is returned.
    auto same = with(original, [](std::shared_ptr<Settings>& p) { p->name = "changed"; });
    EXPECT_EQ(same, original);
    EXPECT_EQ(original->name, "changed");
    // Assigning a new pointer inside the callback makes with return that new pointer.
    auto replaced = with(original, [](std::shared_ptr<Settings>& p) { p = std::make_shared<Settings>(); });
    EXPECT_NE(replaced, original);

    // Optional objects are configured only when present.
    int calls = 0;
    std::shared_ptr<Settings> none;
    // A callback taking Settings& runs only when the pointer is non-null. A null pointer comes
    // back null with no call made.
    EXPECT_EQ(with(none, [&](Settings&) { ++calls; }), nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(with(original, [&](Settings& x) { x.timeout = 1; })->timeout, 1);
    std::optional<Settings> maybe = Settings{};
    // A present optional is configured in place and returned engaged.
    EXPECT_EQ(with(maybe, [](Settings& x) { x.timeout = 2; })->timeout, 2);

    auto kept = std::make_shared<int>(5);
    std::weak_ptr<int> weak = kept;
    // Inside the callback, the object outlives the reset of the caller's pointer, so 5 is read.
    // After the callback returns, nothing holds it and the weak pointer has expired.
    int seen = withExtendedLifetime(kept, [&] {
        kept.reset();
        return weak.expired() ? -1 : *weak.lock();
    });
    EXPECT_EQ(seen, 5);
    EXPECT_TRUE(weak.expired());
}

// A minimal lazy task: starts when awaited or started, resumes its awaiter at the end.
template <class T>
struct Task;
// Promise state shared by both task kinds. continuation starts as noop_coroutine, so a task
// started directly with h.resume() returns to its resumer when it finishes.
struct TaskPromiseBase {
    std::coroutine_handle<> continuation = std::noop_coroutine();
    std::exception_ptr failure;
    // Always suspending at the start keeps the task lazy: nothing runs until it is awaited or
    // resumed.
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            // Symmetric transfer at the end resumes whoever awaited the task, or returns to the
            // resumer when no one did.
            return h.promise().continuation;
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    // The exception is stored rather than propagated, and await_resume rethrows it.
    void unhandled_exception() { failure = std::current_exception(); }
};
template <class T>
struct TaskPromise : TaskPromiseBase {
    // An optional holds the result, so T needs no default constructor; it stays empty until
    // return_value runs.
    std::optional<T> value;
    Task<T> get_return_object();
    void return_value(T v) { value = std::move(v); }
};
template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object();
    void return_void() {}
};
template <class T>
struct Task {
    using promise_type = TaskPromise<T>;
    std::coroutine_handle<promise_type> h;
    explicit Task(std::coroutine_handle<promise_type> handle) : h(handle) {}
    // The moved-from task gives up its handle, so only one destructor destroys the frame.
    Task(Task&& o) noexcept : h(std::exchange(o.h, {})) {}
    ~Task() {
        if (h) h.destroy();
    }
    bool await_ready() { return false; }
    // Records the awaiter as the continuation and returns the task's own handle, which starts the
    // task at once.
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) {
        h.promise().continuation = awaiter;
        return h;
    }
    T await_resume() {
        if (h.promise().failure) std::rethrow_exception(h.promise().failure);
        // With no failure recorded, the value must have been set by co_return before the task
        // finished.
        if constexpr (!std::is_void_v<T>) return std::move(*h.promise().value);
    }
    // Runs to completion when nothing suspends on an outside event.
    T run() {
        // The single resume must reach the end, and done() checks that.
        h.resume();
        EXPECT_TRUE(h.done());
        return await_resume();
    }
};
template <class T>
Task<T> TaskPromise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// Suspends until the test resumes it by hand.
struct Gate {
    std::coroutine_handle<> waiting;
    auto wait() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() { return false; }
            // The handle is stored so that the test can resume it later by hand.
            void await_suspend(std::coroutine_handle<> h) { gate.waiting = h; }
            void await_resume() {}
        };
        return Awaiter{*this};
    }
};

TEST(OXWith, AsynchronousFormsResumeAfterTheCallback) {
    Gate gate;
    // with for a task-returning callback returns a task of the configured copy, which finishes
    // only after the callback's task finishes.
    Task<Settings> task = with(Settings{}, [&](Settings& s) -> Task<void> {
        s.timeout = 1;
        co_await gate.wait();
        s.name = "after";
    });
    // Starting the task runs the callback up to the gate, where both tasks stay suspended.
    task.h.resume();
    EXPECT_FALSE(task.h.done());
    ASSERT_TRUE(gate.waiting);
    // Resuming the gate finishes the callback. The continuation chain then completes the outer
    // task with the changed copy.
    gate.waiting.resume();
    ASSERT_TRUE(task.h.done());
    Settings s = task.await_resume();
    EXPECT_EQ(s.timeout, 1);
    EXPECT_EQ(s.name, "after");

    // The throw comes before any suspension inside the callback's coroutine. It is captured there
    // and surfaces through the outer task's await_resume in run.
    auto failing = with(Settings{}, [](Settings&) -> Task<void> {
        throw std::runtime_error("no");
        co_return;
    });
    EXPECT_THROW(failing.run(), std::runtime_error);

    auto value = std::make_shared<int>(3);
    std::weak_ptr<int> weak = value;
    Gate later;
    // The moved-in pointer is the only owner left, so the suspended task alone keeps the int
    // alive.
    Task<void> kept = withExtendedLifetime(std::move(value), [&]() -> Task<void> { co_await later.wait(); });
    kept.h.resume();
    EXPECT_FALSE(weak.expired());  // held by the suspended task alone
    later.waiting.resume();
    EXPECT_TRUE(kept.h.done());
    // Destroying the finished frame releases the pointer. Resetting h stops the destructor from
    // destroying the frame a second time.
    kept.h.destroy();
    kept.h = {};
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace ox
