/*
 * Overloads are chosen by three disjoint concepts. A range with key_type and mapped_type is a
 * dictionary, one with only key_type is a set, and anything else is a sequence; Walkable admits
 * all three for operations that only read. Most operations run through detail::walk, whose
 * callback returns true to go on and false to stop, which is how the search operations end early.
 * Callback results that may be absent go through Presence, or through presentOrRaise where absence
 * is an error. The try-variants share tryCollect, and every answer is a freshly built container.
 */
#pragma once
// Functional operations over the standard containers: map, filter, search,
// reduce and build, as free functions taking the collection first. Sequences
// (std::vector and any input range) walk in order and answer with
// std::vector; sets (std::set, std::unordered_set) answer with a set of the
// same kind; dictionaries (std::map, std::unordered_map) pass (key, value) to
// their callbacks and answer with a dictionary of the same kind. The receiver
// is never changed. Callbacks run synchronously, in walk order, and only until
// the answer is known; a callback that changes the container being walked
// makes the walk raise. A callback answers "absent" with std::optional or a
// null pointer; collections never hold absent values.
//
//   std::vector<int> xs{1, 2, 3, 4};
//   auto squares = ox::ox_map(xs, [](int x) { return x * x; });            // {1, 4, 9, 16}
//   auto odd = ox::ox_filter(xs, [](int x) { return x % 2 == 1; });         // {1, 3}
//   auto byParity = ox::ox_classify(xs, [](int x) { return x % 2; });       // {1: {1, 3}, 0: {2, 4}}
//   std::size_t i = ox::ox_firstIndex(xs, [](int x) { return x > 9; });     // ox::OXNotFound
//
// Threading: no locks; callbacks run on the calling thread, and no other
// thread may change the receiver during a call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/collections/OXNotFound.h"
#include "kit/collections/internal/OXCollectionSupport.h"
#include "platform/core/Error.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

namespace detail {

// File tags passed as the file argument of the assertion helpers, so a raised message names the
// operation family that failed.
inline constexpr std::string_view kArrayFile = "NSArray+Functional";
inline constexpr std::string_view kSetFile = "NSSet+Functional";
inline constexpr std::string_view kDictionaryFile = "NSDictionary+Functional";

// std::map and std::unordered_map satisfy this through their key_type and mapped_type member
// types.
template <class C>
concept DictionaryLike = std::ranges::input_range<C> && requires {
    typename C::key_type;
    typename C::mapped_type;
};
// The !DictionaryLike clause is needed because dictionaries also have key_type; without it a map
// call would match both the set and the dictionary overloads.
template <class C>
concept SetLike = std::ranges::input_range<C> && !DictionaryLike<C> && requires { typename C::key_type; };
// Whatever is neither a dictionary nor a set, such as std::vector or a view.
template <class C>
concept SequenceLike = std::ranges::input_range<C> && !DictionaryLike<C> && !SetLike<C>;
// Sequence operations that only read also serve sets and dictionaries walked as ranges.
template <class C>
concept Walkable = std::ranges::input_range<C>;

// The stored value type, copied into answers; for a dictionary this is the whole key-value pair.
template <class C>
using ElementOf = std::ranges::range_value_t<C>;
// The type a walk over a const C hands to callbacks; callback result types are computed from it.
template <class C>
using ElementRef = std::ranges::range_reference_t<const C>;

// Secure uniform draw in [0, bound); bound > 0.
std::size_t secureUniformBelow(std::size_t bound);

// Appends one component to name by the rules stated at ox_selectorNameFromComponents.
void appendSelectorComponent(std::string& name, std::string_view component);

// The walk shared by the try-variants: stops at the first absent result and
// hands out the error the block reported; keeps every present result.
template <class P, class C, class Produce, class Keep>
bool tryCollect(const C& c, Produce&& produce, Keep&& keep, ErrorRef* error) {
    // The callback writes into a local slot, so the caller's error is touched only when the walk
    // fails.
    ErrorRef failure;
    bool failed = false;
    walk(c, [&](auto&& e, const auto& step) {
        // produce receives the element and a pointer to the local failure slot.
        auto r = step(produce, e, &failure);
        if (P::absent(r)) {
            failed = true;
            // Returning false ends the walk, so produce is not called for any later element.
            return false;
        }
        // keep gets the element as well as the value, so dictionary variants can pair the value
        // with kv.first.
        keep(e, P::unwrap(std::move(r)));
        return true;
    });
    // On success *error keeps whatever it held before; a null error simply drops the failure.
    if (failed && error) *error = failure;
    return !failed;
}

}  // namespace detail

// The absent-callback check of the operations documented to make it.
#define OX_FUNCTIONAL_ASSERT_BLOCK(block, file)                                                   \
    do {                                                                                          \
        if (::ox::detail::isAbsentCallable(block))                                                \
            ::ox::raiseParameterAssertion("block", __func__, file, __LINE__, "");                 \
    } while (0)

// ===========================================================================
// Sequences (and any range walked in order)
// ===========================================================================

template <detail::Walkable C, class F>
    requires(!detail::DictionaryLike<C>)
void ox_forEach(const C& c, F&& block) {
    // Returning true for every element walks to the end. Dictionaries are excluded here because
    // their overload passes key and value separately.
    detail::walk(c, [&](auto&& e) {
        std::invoke(block, e);
        return true;
    });
}

template <detail::Walkable C, class F>
void ox_forEachWithIndex(const C& c, F&& block) {
    std::size_t index = 0;
    detail::walk(c, [&](auto&& e) {
        // index++ passes the current position and then advances, so the first call sees 0. A
        // dictionary's block receives the whole pair here.
        std::invoke(block, e, index++);
        return true;
    });
}

// Results that cannot be absent are stored as they are; an absent one raises.
template <detail::SequenceLike C, class F>
auto ox_map(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    std::vector<detail::PresentResultOf<F&, detail::ElementRef<C>>> out;
    // Every element yields one result, so the element count is the exact size wanted.
    detail::reserveFor(out, detail::estimatedCount(c));
    detail::walk(c, [&](auto&& e) {
        // The operation name passed to presentOrRaise identifies this call when the result is
        // absent.
        out.push_back(detail::presentOrRaise(std::invoke(block, e), "ox_map"));
        return true;
    });
    return out;
}

// Not limited to sequences: a set or dictionary walked here also answers with a std::vector.
// Nothing is reserved because the number of kept results is unknown.
template <detail::Walkable C, class F>
auto ox_compactMap(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    using R = detail::ResultOf<F&, detail::ElementRef<C>>;
    using P = detail::Presence<R>;
    std::vector<typename P::Element> out;
    detail::walk(c, [&](auto&& e) {
        R r = std::invoke(block, e);
        // Absent results are dropped and present ones are unwrapped. Over {1, 2, 3, 4} with a
        // block answering nullopt for odd x, the answer is {2, 4}.
        if (!P::absent(r)) out.push_back(P::unwrap(std::move(r)));
        return true;
    });
    return out;
}

// block(element, ErrorRef* error) answers a value or absent. The first absent
// answer ends the walk; the error the callback set (possibly none) is handed on.
template <detail::SequenceLike C, class F>
auto ox_tryMap(const C& c, F&& block, ErrorRef* error = nullptr)
    -> std::optional<std::vector<detail::PresentResultOf<F&, detail::ElementRef<C>, ErrorRef*>>> {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    using R = detail::ResultOf<F&, detail::ElementRef<C>, ErrorRef*>;
    using P = detail::Presence<R>;
    std::vector<typename P::Element> out;
    detail::reserveFor(out, detail::estimatedCount(c));
    // The explicit -> R keeps the callback's own result type, so Presence sees it unchanged. On
    // failure the partly filled vector is discarded.
    if (!detail::tryCollect<P>(
            c, [&](auto&& e, ErrorRef* failure) -> R { return std::invoke(block, e, failure); },
            [&](auto&&, auto&& v) { out.push_back(std::forward<decltype(v)>(v)); }, error))
        return std::nullopt;
    return out;
}

template <detail::Walkable C, class F, class Acc>
Acc ox_reduce(const C& c, F&& block, Acc initial) {
    // initial is the accumulator: each call receives it by move and is replaced by its result, and
    // an empty collection answers initial as given.
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    detail::walk(c, [&](auto&& e) {
        // With a block that adds and the elements {1, 2, 3} starting from 0, the accumulator goes
        // 1, 3, 6.
        initial = std::invoke(block, std::move(initial), e);
        return true;
    });
    return initial;
}

template <detail::SequenceLike C, class F>
std::vector<detail::ElementOf<C>> ox_filter(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    std::vector<detail::ElementOf<C>> out;
    // Room for every element, as a hand-written loop would reserve: growing
    // step by step costs more than the unused capacity.
    detail::reserveFor(out, detail::estimatedCount(c));
    detail::walk(c, [&](auto&& e, const auto& step) {
        // Each kept element is copied into the answer in walk order.
        if (step(block, e)) out.push_back(e);
        return true;
    });
    return out;
}

template <detail::Walkable C, class F>
    requires(!detail::DictionaryLike<C>)
std::size_t ox_countIf(const C& c, F&& block) {
    // The tag is picked at compile time: sets report under the set file and everything else under
    // the array file.
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::SetLike<C> ? detail::kSetFile : detail::kArrayFile);
    std::size_t n = 0;
    detail::walk(c, [&](auto&& e) {
        // The result of block is tested as a condition, so any type that converts to bool counts.
        if (std::invoke(block, e)) ++n;
        return true;
    });
    return n;
}

template <detail::Walkable C, class F>
std::optional<detail::ElementOf<C>> ox_first(const C& c, F&& block) {
    // The first match is copied out; an empty or all-miss walk answers nullopt.
    std::optional<detail::ElementOf<C>> found;
    detail::walk(c, [&](auto&& e, const auto& step) {
        if (!step(block, e)) return true;
        found.emplace(e);
        // Returning false stops the walk at the first match.
        return false;
    });
    return found;
}

template <detail::Walkable C, class F>
std::optional<detail::ElementOf<C>> ox_firstWithIndex(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    std::optional<detail::ElementOf<C>> found;
    std::size_t index = 0;
    detail::walk(c, [&](auto&& e, const auto& step) {
        // index counts every element visited, matching or not, so the block sees each element's
        // position.
        if (!step(block, e, index++)) return true;
        found.emplace(e);
        return false;
    });
    return found;
}

template <detail::Walkable C, class F>
std::size_t ox_firstIndex(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    // OXNotFound is the answer for an empty collection or when nothing matches.
    std::size_t index = 0, found = OXNotFound;
    detail::walk(c, [&](auto&& e) {
        if (std::invoke(block, e)) {
            found = index;
            return false;
        }
        // index advances only after a miss, so found is the match's position: {5, 9, 12} with x >
        // 9 gives 2.
        ++index;
        return true;
    });
    return found;
}

template <detail::Walkable C, class F>
std::size_t ox_firstIndexWithIndex(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    std::size_t index = 0, found = OXNotFound;
    detail::walk(c, [&](auto&& e) {
        // Unlike ox_forEachWithIndex, the block also receives the position it is being tested at.
        if (std::invoke(block, e, index)) {
            found = index;
            return false;
        }
        ++index;
        return true;
    });
    return found;
}

// A bidirectional range is required so that walkBackwards can start from the end; the first hit
// going backwards is the last match.
template <detail::Walkable C, class F>
    requires std::ranges::bidirectional_range<const C>
std::optional<detail::ElementOf<C>> ox_last(const C& c, F&& block) {
    std::optional<detail::ElementOf<C>> found;
    detail::walkBackwards(c, [&](auto&& e, std::size_t, const auto& step) {
        if (!step(block, e)) return true;
        found.emplace(e);
        return false;
    });
    return found;
}

template <detail::Walkable C, class F>
    requires std::ranges::bidirectional_range<const C>
std::optional<detail::ElementOf<C>> ox_lastWithIndex(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    std::optional<detail::ElementOf<C>> found;
    detail::walkBackwards(c, [&](auto&& e, std::size_t index, const auto& step) {
        if (!step(block, e, index)) return true;
        found.emplace(e);
        return false;
    });
    return found;
}

template <detail::Walkable C, class F>
    requires std::ranges::bidirectional_range<const C>
std::size_t ox_lastIndex(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    std::size_t found = OXNotFound;
    detail::walkBackwards(c, [&](auto&& e, std::size_t index) {
        if (!std::invoke(block, e)) return true;
        // The index walkBackwards hands over is returned as it is, so the answer counts positions
        // from the front.
        found = index;
        return false;
    });
    return found;
}

template <detail::Walkable C, class F>
    requires std::ranges::bidirectional_range<const C>
std::size_t ox_lastIndexWithIndex(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    std::size_t found = OXNotFound;
    detail::walkBackwards(c, [&](auto&& e, std::size_t index) {
        if (!std::invoke(block, e, index)) return true;
        found = index;
        return false;
    });
    return found;
}

template <detail::Walkable C, class F>
bool ox_anySatisfy(const C& c, F&& block) {
    // ox_first stops at the first match, so the remaining elements are not tested; the matched
    // copy is discarded.
    return ox_first(c, block).has_value();
}

template <detail::Walkable C, class F>
bool ox_noneSatisfy(const C& c, F&& block) {
    // An empty collection answers true.
    return !ox_anySatisfy(c, block);
}

template <detail::Walkable C, class F>
bool ox_allSatisfy(const C& c, F&& block) {
    // Stops at the first element failing block; an empty collection answers true.
    return ox_noneSatisfy(c, [&](const auto& e) { return !std::invoke(block, e); });
}

// block(a, b) answers whether a is less than b. Of several equal greatest
// elements, the first is kept.
template <detail::Walkable C, class F>
std::optional<detail::ElementOf<C>> ox_max(const C& c, F&& block) {
    std::optional<detail::ElementOf<C>> best;
    detail::walk(c, [&](auto&& e, const auto& step) {
        // The first element seeds best. A later one replaces it only when best is strictly less,
        // so for {3, 7, 7} best goes 3, then 7, and the second 7 is not taken.
        if (!best) best.emplace(e);
        else if (step(block, std::as_const(*best), e)) *best = e;
        return true;
    });
    return best;
}

// block(a, b) answers whether a is less than b. Of several equal least
// elements, the first is kept.
template <detail::Walkable C, class F>
std::optional<detail::ElementOf<C>> ox_min(const C& c, F&& block) {
    std::optional<detail::ElementOf<C>> best;
    detail::walk(c, [&](auto&& e, const auto& step) {
        // The block is asked whether e is less than best; an equal element leaves best alone.
        if (!best) best.emplace(e);
        else if (step(block, e, std::as_const(*best))) *best = e;
        return true;
    });
    return best;
}

// An element drawn uniformly with the system's secure random source.
template <std::ranges::random_access_range C>
std::optional<detail::ElementOf<C>> ox_randomObject(const C& c) {
    // Random access is required so the drawn position can be reached directly by subscript.
    const auto n = static_cast<std::size_t>(std::ranges::size(c));
    // This also keeps secureUniformBelow from being called with a bound of 0.
    if (n == 0) return std::nullopt;
    return std::ranges::begin(c)[static_cast<std::ptrdiff_t>(detail::secureUniformBelow(n))];
}

template <detail::Walkable C, class F>
auto ox_classify(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    using K = detail::PresentResultOf<F&, detail::ElementRef<C>>;
    // K is the callback's result with absence removed, so each group is keyed by a present value.
    detail::DefaultDictionary<K, std::vector<detail::ElementOf<C>>> out;
    detail::walk(c, [&](auto&& e, const auto& step) {
        // operator[] creates an empty group the first time a key appears, so each group keeps its
        // elements in walk order; {1, 2, 3, 4} by x % 2 gives 1: {1, 3}, 0: {2, 4}.
        out[detail::presentOrRaise(step(block, e), "ox_classify")].push_back(e);
        return true;
    });
    return out;
}

template <detail::Walkable C, class F>
auto ox_dictionaryWithMappedKeys(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    using K = detail::PresentResultOf<F&, detail::ElementRef<C>>;
    detail::DefaultDictionary<K, detail::ElementOf<C>> out;
    detail::walk(c, [&](auto&& e, const auto& step) {
        // The key is computed before the duplicate check, so an absent result raises before any
        // lookup.
        K key = detail::presentOrRaise(step(block, e), "ox_dictionaryWithMappedKeys");
        // A key returned twice raises, and the message describes the key and both elements.
        if (auto it = out.find(key); it != out.end()) {
            raiseAssertion("!dictionary[key]", "ox_dictionaryWithMappedKeys", detail::kArrayFile, __LINE__,
                           stringWithFormat("An identical key (%@) was returned for two elements (%@, %@).",
                                            detail::describeObject(key), detail::describeObject(it->second),
                                            detail::describeObject(e)));
        }
        out.emplace(std::move(key), e);
        return true;
    });
    return out;
}

// Elements become keys; an absent value from the callback leaves the element out.
template <detail::Walkable C, class F>
    requires std::copy_constructible<detail::ElementOf<C>>
auto ox_dictionaryWithMappedValues(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    using R = detail::ResultOf<F&, detail::ElementRef<C>>;
    using P = detail::Presence<R>;
    // Keys are the elements themselves and values are the unwrapped callback results.
    detail::DefaultDictionary<detail::ElementOf<C>, typename P::Element> out;
    detail::walk(c, [&](auto&& e, const auto& step) {
        // An element whose value was absent never became a key: its repeat is asked again.
        if (out.contains(e)) {
            raiseAssertion("!dictionary[element]", "ox_dictionaryWithMappedValues", detail::kArrayFile, __LINE__,
                           stringWithFormat("The same element key (%@) exists twice in the array",
                                            detail::describeObject(e)));
        }
        // The block is reached only after the repeat check, so a repeated element that is already
        // a key raises without a second callback.
        R r = step(block, e);
        // The element is copied in as the key, which is why it must be copy-constructible.
        if (!P::absent(r)) out.emplace(e, P::unwrap(std::move(r)));
        return true;
    });
    return out;
}

// block(element i, element i + 1, i) for every adjacent pair.
template <detail::Walkable C, class F>
    requires std::ranges::forward_range<const C>
void ox_pairwise(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kArrayFile);
    // Iterators are used here instead of walk because each call needs two neighbouring elements,
    // and a forward range is needed to hold both at once.
    detail::MutationGuard<C> guard(c);
    auto it = std::ranges::begin(c);
    const auto end = std::ranges::end(c);
    // An empty range makes no calls. A single element enters the guard but makes no calls.
    if (it == end) return;
    guard.enter(*it);
    auto next = std::next(it);
    // For {a, b, c} the calls are (a, b, 0) and (b, c, 1).
    for (std::size_t i = 0; next != end; ++i) {
        // The walk goes on from `next`: that is the element the check must find.
        guard.enter(*next);
        std::invoke(block, *it, *next, i);
        // The check runs after every callback, before the iterators move on.
        guard.check();
        it = next;
        ++next;
    }
    guard.finish();
}

template <detail::Walkable C, class T>
std::vector<detail::ElementOf<C>> ox_arrayByRemovingObject(const C& c, const T& object) {
    std::vector<detail::ElementOf<C>> out;
    detail::walk(c, [&](auto&& e) {
        // Every element equal to object is dropped, not only the first, and only operator== is
        // required of the element.
        if (!(e == object)) out.push_back(e);
        return true;
    });
    return out;
}

template <detail::Walkable C>
detail::DefaultSet<detail::ElementOf<C>> ox_set(const C& c) {
    // Equal elements merge, so the set may be smaller than the input.
    return detail::DefaultSet<detail::ElementOf<C>>(std::ranges::begin(c), std::ranges::end(c));
}

// The elements in order with every repeat after its first occurrence dropped.
template <detail::Walkable C>
std::vector<detail::ElementOf<C>> ox_orderedSet(const C& c) {
    std::vector<detail::ElementOf<C>> out;
    detail::DefaultSet<detail::ElementOf<C>> seen;
    detail::walk(c, [&](auto&& e) {
        // insert(...).second is true only on an element's first occurrence: {2, 1, 2, 3, 1} gives
        // {2, 1, 3}.
        if (seen.insert(e).second) out.push_back(e);
        return true;
    });
    return out;
}

// Joins method-name components: spaces (U+0020 only) are removed, empty
// components skipped, and each component's first character is lower-cased
// when it starts the name and upper-cased otherwise.
//   {"set", "value", "for key"} -> "setValueForkey";  {"URL", "path"} -> "uRLPath"
template <detail::Walkable C>
    requires std::convertible_to<detail::ElementRef<C>, std::string_view>
std::string ox_selectorNameFromComponents(const C& components) {
    std::string name;
    // Each element is converted to a string_view just for its own append.
    for (std::string_view component : components) detail::appendSelectorComponent(name, component);
    return name;
}

// ===========================================================================
// Sets
// ===========================================================================

// Equal results merge.
template <detail::SetLike C, class F>
auto ox_map(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kSetFile);
    // RebindSet keeps the receiver's kind of set with the callback's result as the element type.
    detail::RebindSet<C, detail::PresentResultOf<F&, detail::ElementRef<C>>> out;
    detail::reserveFor(out, detail::estimatedCount(c));
    detail::walk(c, [&](auto&& e) {
        // Equal results merge, so squaring {1, -1, 2} answers {1, 4}.
        out.insert(detail::presentOrRaise(std::invoke(block, e), "ox_map"));
        return true;
    });
    return out;
}

template <detail::SetLike C, class F>
auto ox_tryMap(const C& c, F&& block, ErrorRef* error = nullptr)
    -> std::optional<detail::RebindSet<C, detail::PresentResultOf<F&, detail::ElementRef<C>, ErrorRef*>>> {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kSetFile);
    using R = detail::ResultOf<F&, detail::ElementRef<C>, ErrorRef*>;
    using P = detail::Presence<R>;
    detail::RebindSet<C, typename P::Element> out;
    // Equal results merge here too; on failure the partial set is discarded.
    if (!detail::tryCollect<P>(
            c, [&](auto&& e, ErrorRef* failure) -> R { return std::invoke(block, e, failure); },
            [&](auto&&, auto&& v) { out.insert(std::forward<decltype(v)>(v)); }, error))
        return std::nullopt;
    return out;
}

template <detail::SetLike C, class F>
C ox_filter(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kSetFile);
    // The answer has the receiver's own type, and kept elements are copied in.
    C out;
    detail::walk(c, [&](auto&& e, const auto& step) {
        if (step(block, e)) out.insert(e);
        return true;
    });
    return out;
}

template <detail::SetLike C>
C ox_union(const C& a, const C& b) {
    C out = a;
    // insert leaves existing elements alone, so an element in both sets keeps a's copy.
    out.insert(b.begin(), b.end());
    return out;
}

template <detail::SetLike C>
C ox_minus(const C& a, const C& b) {
    C out;
    // Each element of a not found in b is kept.
    for (const auto& e : a)
        if (!b.contains(e)) out.insert(e);
    return out;
}

template <detail::SetLike C>
C ox_intersect(const C& a, const C& b) {
    C out;
    // The answer holds a's copies of the elements found in both sets.
    for (const auto& e : a)
        if (b.contains(e)) out.insert(e);
    return out;
}

// ===========================================================================
// Dictionaries: callbacks take (key, value)
// ===========================================================================

template <detail::DictionaryLike C, class F>
void ox_forEach(const C& c, F&& block) {
    detail::walk(c, [&](auto&& kv) {
        // The pair is split so the block receives key and value as two arguments.
        std::invoke(block, kv.first, kv.second);
        return true;
    });
}

template <detail::DictionaryLike C, class F>
auto ox_mapValues(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    using K = typename C::key_type;
    using R = detail::ResultOf<F&, const K&, const typename C::mapped_type&>;
    using P = detail::Presence<R>;
    detail::RebindDictionary<C, K, typename P::Element> out;
    // Every key survives, so the receiver's size is exact.
    detail::reserveFor(out, c.size());
    detail::walk(c, [&](auto&& kv, const auto& step) {
        R r = step(block, kv.first, kv.second);
        if (P::absent(r)) {
            // The message describes both the key and the value whose result was absent.
            raiseParameterAssertion("value", "ox_mapValues", detail::kDictionaryFile, __LINE__,
                                    stringWithFormat("Return value of dictionary map for key %@ and value %@ "
                                                     "block must not be nil",
                                                     detail::describeObject(kv.first),
                                                     detail::describeObject(kv.second)));
        }
        // Keys come from the receiver and are already distinct, so emplace never meets an existing
        // key.
        out.emplace(kv.first, P::unwrap(std::move(r)));
        return true;
    });
    return out;
}

// Equal new keys: the pair walked later wins.
template <detail::DictionaryLike C, class F>
auto ox_mapKeys(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    using V = typename C::mapped_type;
    using R = detail::ResultOf<F&, const typename C::key_type&, const V&>;
    using P = detail::Presence<R>;
    detail::RebindDictionary<C, typename P::Element, V> out;
    // The size is an upper bound, since equal new keys merge.
    detail::reserveFor(out, c.size());
    detail::walk(c, [&](auto&& kv, const auto& step) {
        R r = step(block, kv.first, kv.second);
        if (P::absent(r)) {
            raiseParameterAssertion("key", "ox_mapKeys", detail::kDictionaryFile, __LINE__,
                                    stringWithFormat("Return value of dictionary map for key %@ and value %@ "
                                                     "block must not be nil",
                                                     detail::describeObject(kv.first),
                                                     detail::describeObject(kv.second)));
        }
        // insert_or_assign gives the later pair the win. For a std::map {1: a, 2: b} and a block
        // answering 0, the answer is {0: b}.
        out.insert_or_assign(P::unwrap(std::move(r)), kv.second);
        return true;
    });
    return out;
}

template <detail::DictionaryLike C, class F>
auto ox_tryMapValues(const C& c, F&& block, ErrorRef* error = nullptr) -> std::optional<detail::RebindDictionary<
    C, typename C::key_type,
    detail::PresentResultOf<F&, const typename C::key_type&, const typename C::mapped_type&, ErrorRef*>>> {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    using K = typename C::key_type;
    using R = detail::ResultOf<F&, const K&, const typename C::mapped_type&, ErrorRef*>;
    using P = detail::Presence<R>;
    detail::RebindDictionary<C, K, typename P::Element> out;
    if (!detail::tryCollect<P>(
            c, [&](auto&& kv, ErrorRef* failure) -> R { return std::invoke(block, kv.first, kv.second, failure); },
            [&](auto&& kv, auto&& v) { out.emplace(kv.first, std::forward<decltype(v)>(v)); }, error))
        return std::nullopt;
    return out;
}

template <detail::DictionaryLike C, class F>
auto ox_compactMapValues(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    using K = typename C::key_type;
    using R = detail::ResultOf<F&, const K&, const typename C::mapped_type&>;
    using P = detail::Presence<R>;
    detail::RebindDictionary<C, K, typename P::Element> out;
    detail::walk(c, [&](auto&& kv, const auto& step) {
        R r = step(block, kv.first, kv.second);
        // A pair whose result is absent is left out, so the answer may have fewer keys.
        if (!P::absent(r)) out.emplace(kv.first, P::unwrap(std::move(r)));
        return true;
    });
    return out;
}

template <detail::DictionaryLike C, class F>
auto ox_compactMapKeys(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    using V = typename C::mapped_type;
    using R = detail::ResultOf<F&, const typename C::key_type&, const V&>;
    using P = detail::Presence<R>;
    detail::RebindDictionary<C, typename P::Element, V> out;
    detail::walk(c, [&](auto&& kv, const auto& step) {
        R r = step(block, kv.first, kv.second);
        // An absent new key drops the pair; equal new keys keep the value walked later.
        if (!P::absent(r)) out.insert_or_assign(P::unwrap(std::move(r)), kv.second);
        return true;
    });
    return out;
}

template <detail::DictionaryLike C, class F>
C ox_filter(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    C out;
    detail::walk(c, [&](auto&& kv, const auto& step) {
        // The block sees key and value, and kept pairs are copied into a dictionary of the
        // receiver's type.
        if (step(block, kv.first, kv.second)) out.emplace(kv.first, kv.second);
        return true;
    });
    return out;
}

template <detail::DictionaryLike C, class F>
std::size_t ox_countIf(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    std::size_t n = 0;
    detail::walk(c, [&](auto&& kv) {
        // The block's result is tested as a condition for each (key, value) pair.
        if (std::invoke(block, kv.first, kv.second)) ++n;
        return true;
    });
    return n;
}

template <detail::DictionaryLike C, class F>
auto ox_mapToArray(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    using K = typename C::key_type;
    using V = typename C::mapped_type;
    std::vector<detail::PresentResultOf<F&, const K&, const V&>> out;
    // One result per pair, in walk order; for an unordered_map that order is the container's own.
    out.reserve(c.size());
    detail::walk(c, [&](auto&& kv) {
        out.push_back(detail::presentOrRaise(std::invoke(block, kv.first, kv.second), "ox_mapToArray"));
        return true;
    });
    return out;
}

template <detail::DictionaryLike C, class F>
auto ox_mapToSet(const C& c, F&& block) {
    OX_FUNCTIONAL_ASSERT_BLOCK(block, detail::kDictionaryFile);
    using K = typename C::key_type;
    using V = typename C::mapped_type;
    // Results merge when equal, so the set can be smaller than the dictionary.
    detail::RebindSet<C, detail::PresentResultOf<F&, const K&, const V&>> out;
    detail::walk(c, [&](auto&& kv) {
        out.insert(detail::presentOrRaise(std::invoke(block, kv.first, kv.second), "ox_mapToSet"));
        return true;
    });
    return out;
}

// The operand's value wins for a shared key.
template <detail::DictionaryLike C>
C ox_merge(const C& c, const C& other) {
    // An empty operand answers a copy of the receiver without the per-key loop.
    if (other.empty()) return c;
    C out = c;
    // insert_or_assign overwrites the receiver's value for a shared key.
    for (const auto& [k, v] : other) out.insert_or_assign(k, v);
    return out;
}

template <detail::DictionaryLike C, detail::Walkable Keys>
C ox_removeObjectsForKeys(const C& c, const Keys& keys) {
    C out = c;
    // erase of a key that is not present does nothing, so missing or repeated keys are harmless.
    for (const auto& k : keys) out.erase(k);
    return out;
}

// ===========================================================================
// Typed sequence operations
// ===========================================================================

template <detail::Walkable C>
std::vector<detail::ElementOf<C>> ox_asArray(const C& c) {
    // The copy keeps walk order, so a std::set answers in sorted order.
    return std::vector<detail::ElementOf<C>>(std::ranges::begin(c), std::ranges::end(c));
}

template <detail::Walkable C, class F>
std::int64_t ox_count(const C& c, F&& where) {
    // The count is a signed 64-bit value; for a dictionary, where receives the whole pair.
    std::int64_t n = 0;
    detail::walk(c, [&](auto&& e) {
        if (std::invoke(where, e)) ++n;
        return true;
    });
    return n;
}

template <detail::Walkable C>
detail::DefaultSet<detail::ElementOf<C>> ox_asSet(const C& c) {
    // Same answer as ox_set.
    return ox_set(c);
}

// For each distinct key, the first element that has it. A throwing key
// function ends the operation and its exception passes through.
template <detail::Walkable C, class F>
std::vector<detail::ElementOf<C>> ox_uniqued(const C& c, F&& by) {
    using K = detail::ResultOf<F&, detail::ElementRef<C>>;
    // Keys already seen, one entry per distinct key.
    detail::DefaultSet<K> seen;
    std::vector<detail::ElementOf<C>> out;
    // The same estimate sizes both the key set and the answer.
    const std::size_t estimate = detail::estimatedCount(c);
    detail::reserveFor(seen, estimate);
    out.reserve(estimate);
    detail::walk(c, [&](auto&& e, const auto& step) {
        // Each key is computed once per element, and only an element whose key is new is kept.
        if (seen.insert(step(by, e)).second) out.push_back(e);
        return true;
    });
    return out;
}

namespace detail {
template <class D, class K, class V>
void insertUnique(D& d, K&& key, V&& value, std::string_view operation) {
    // try_emplace does nothing when the key exists, so the first entry stays and the repeat
    // raises.
    auto [it, inserted] = d.try_emplace(std::forward<K>(key), std::forward<V>(value));
    if (!inserted) {
        // The message describes the key that is already stored.
        raiseParameterAssertion("isUniqueKey", operation, "Sequence+Functional", __LINE__,
                                stringWithFormat("Duplicate values for key: %@", describeObject(it->first)));
    }
}
}  // namespace detail

// Keys must be distinct: a repeated key raises a parameter assertion.
template <detail::Walkable C>
auto ox_asDictionary(const C& c) {
    using E = detail::ElementOf<C>;
    // Elements must have first_type and second_type. remove_cv_t strips the const from a map's
    // pair<const K, V> key, so a dictionary's pairs can be collected again.
    detail::DefaultDictionary<std::remove_cv_t<typename E::first_type>, typename E::second_type> out;
    detail::reserveFor(out, detail::estimatedCount(c));
    // __func__ passes this function's own name as the operation reported on a duplicate.
    for (auto&& [k, v] : c) detail::insertUnique(out, k, v, __func__);
    return out;
}

// Each element (distinct) to its value.
template <detail::Walkable C, class F>
auto ox_asDictionaryKeys(const C& c, F&& valueOf) {
    detail::DefaultDictionary<detail::ElementOf<C>, detail::ResultOf<F&, detail::ElementRef<C>>> out;
    detail::reserveFor(out, detail::estimatedCount(c));
    detail::walk(c, [&](auto&& e, const auto& step) {
        // The value is computed before the insert, so the block is also called for a repeated
        // element before the raise.
        auto value = step(valueOf, e);
        detail::insertUnique(out, e, std::move(value), "ox_asDictionaryKeys");
        return true;
    });
    return out;
}

// Each key (distinct) to its element.
template <detail::Walkable C, class F>
auto ox_asDictionaryValues(const C& c, F&& keyOf) {
    detail::DefaultDictionary<detail::ResultOf<F&, detail::ElementRef<C>>, detail::ElementOf<C>> out;
    detail::reserveFor(out, detail::estimatedCount(c));
    detail::walk(c, [&](auto&& e, const auto& step) {
        // The callback's result becomes the key; two elements giving equal keys raise in
        // insertUnique.
        auto key = step(keyOf, e);
        detail::insertUnique(out, std::move(key), e, "ox_asDictionaryValues");
        return true;
    });
    return out;
}

}  // namespace ox
