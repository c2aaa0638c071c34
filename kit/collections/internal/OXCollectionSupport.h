#pragma once
// Shared machinery of the collection templates: element descriptions for
// assertion messages, the "absent result" rules, the walk's mutation guard and
// the check for absent callbacks. Not API.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/Value.h"

namespace ox {

namespace detail {

// ---- descriptions ---------------------------------------------------------

template <class T> inline constexpr bool IsStdOptional = false;
template <class T> inline constexpr bool IsStdOptional<std::optional<T>> = true;
template <class T> inline constexpr bool IsStdPair = false;
template <class A, class B> inline constexpr bool IsStdPair<std::pair<A, B>> = true;

template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

template <class T>
concept Formattable =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || TextLike<T> || std::is_same_v<T, Value> ||
    IsSmartPtr<T>::value || std::is_pointer_v<T> || HasDescriptionMember<T> || HasDescribe<T> ||
    std::is_constructible_v<Value, const T&>;

template <class T>
std::string describeObject(const T& v);

template <class R>
std::string describeRange(const R& r, std::string_view open, std::string_view close, bool sortItems) {
    std::vector<std::string> items;
    for (const auto& e : r) {
        if constexpr (IsStdPair<std::remove_cvref_t<decltype(e)>>)
            items.push_back(describeObject(e.first) + " = " + describeObject(e.second));
        else
            items.push_back(describeObject(e));
    }
    // Unordered containers have no stable order; sorting keeps messages reproducible.
    if (sortItems) std::sort(items.begin(), items.end());
    std::string out(open);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += items[i];
    }
    out += close;
    return out;
}

// The %@ text of any element, key, set or list.
template <class T>
std::string describeObject(const T& v) {
    if constexpr (IsStdOptional<T>) {
        return v ? describeObject(*v) : std::string("(null)");
    } else if constexpr (Formattable<T>) {
        return FormatArg(v).objectText();
    } else if constexpr (std::ranges::range<T>) {
        if constexpr (requires { typename T::key_type; typename T::mapped_type; })
            return describeRange(v, "{", "}", !requires { typename T::key_compare; });
        else if constexpr (requires { typename T::key_type; })
            return describeRange(v, "{(", ")}", !requires { typename T::key_compare; });
        else
            return describeRange(v, "(", ")", false);
    } else if constexpr (IsStdPair<T>) {
        return "(" + describeObject(v.first) + ", " + describeObject(v.second) + ")";
    } else {
        return "<object>";
    }
}

// ---- absent results -------------------------------------------------------

// Callbacks answer "absent" with std::optional or a null pointer; everything
// else is always present.
template <class R>
struct Presence {
    static constexpr bool absentable = false;
    using Element = R;
    static bool absent(const R&) { return false; }
    static R unwrap(R&& r) { return std::move(r); }
};
template <class U>
struct Presence<std::optional<U>> {
    static constexpr bool absentable = true;
    using Element = U;
    static bool absent(const std::optional<U>& r) { return !r.has_value(); }
    static U unwrap(std::optional<U>&& r) { return std::move(*r); }
};
template <class U>
struct Presence<std::shared_ptr<U>> {
    static constexpr bool absentable = true;
    using Element = std::shared_ptr<U>;
    static bool absent(const std::shared_ptr<U>& r) { return r == nullptr; }
    static Element unwrap(std::shared_ptr<U>&& r) { return std::move(r); }
};
template <class U>
struct Presence<U*> {
    static constexpr bool absentable = true;
    using Element = U*;
    static bool absent(U* r) { return r == nullptr; }
    static Element unwrap(U*&& r) { return r; }
};

template <class F, class... A>
using ResultOf = std::remove_cvref_t<std::invoke_result_t<F, A...>>;
template <class F, class... A>
using PresentResultOf = typename Presence<ResultOf<F, A...>>::Element;

// A collection cannot hold an absent value: inserting one raises.
[[noreturn]] void raiseAbsentInsertion(std::string_view operation);
[[noreturn]] void raiseMutatedWhileEnumerating();

template <class R>
auto presentOrRaise(R&& r, std::string_view operation) {
    using P = Presence<std::remove_cvref_t<R>>;
    if constexpr (P::absentable) {
        if (P::absent(r)) raiseAbsentInsertion(operation);
    }
    return P::unwrap(std::remove_cvref_t<R>(std::forward<R>(r)));
}

// ---- absent callbacks -----------------------------------------------------

template <class T> inline constexpr bool IsStdFunction = false;
template <class S> inline constexpr bool IsStdFunction<std::function<S>> = true;

template <class F>
bool isAbsentCallable(const F& f) {
    using D = std::remove_cvref_t<F>;
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D>) return f == nullptr;
    else if constexpr (IsStdFunction<D>) return !f;
    else return false;
}

// ---- mutation guard -------------------------------------------------------

struct MutationSnapshot {
    std::size_t count = 0;
    const void* storage = nullptr;
    friend bool operator==(const MutationSnapshot&, const MutationSnapshot&) = default;
};

// Containers with a mutation counter report it; standard containers have none,
// so their size (and storage, when contiguous) stands in for it.
template <class C>
MutationSnapshot mutationSnapshot(const C& c) {
    if constexpr (requires { { c.mutationCount() } -> std::convertible_to<std::size_t>; })
        return {static_cast<std::size_t>(c.mutationCount()), nullptr};
    else if constexpr (std::ranges::contiguous_range<const C> && std::ranges::common_range<const C>)
        // Growing, shrinking and moving all move the end: one word covers them.
        return {0, static_cast<const void*>(std::to_address(std::ranges::end(c)))};
    else if constexpr (std::ranges::sized_range<const C>)
        return {static_cast<std::size_t>(std::ranges::size(c)), nullptr};
    else
        return {};
}

template <class C> inline constexpr bool IsStdNodeContainer = false;
template <class T, class Cmp, class A> inline constexpr bool IsStdNodeContainer<std::set<T, Cmp, A>> = true;
template <class T, class Cmp, class A> inline constexpr bool IsStdNodeContainer<std::multiset<T, Cmp, A>> = true;
template <class K, class V, class Cmp, class A> inline constexpr bool IsStdNodeContainer<std::map<K, V, Cmp, A>> = true;
template <class K, class V, class Cmp, class A>
inline constexpr bool IsStdNodeContainer<std::multimap<K, V, Cmp, A>> = true;
template <class T, class H, class Eq, class A>
inline constexpr bool IsStdNodeContainer<std::unordered_set<T, H, Eq, A>> = true;
template <class T, class H, class Eq, class A>
inline constexpr bool IsStdNodeContainer<std::unordered_multiset<T, H, Eq, A>> = true;
template <class K, class V, class H, class Eq, class A>
inline constexpr bool IsStdNodeContainer<std::unordered_map<K, V, H, Eq, A>> = true;
template <class K, class V, class H, class Eq, class A>
inline constexpr bool IsStdNodeContainer<std::unordered_multimap<K, V, H, Eq, A>> = true;

template <class C>
class MutationGuard {
public:
    explicit MutationGuard(const C& c) : c_(c), snapshot_(mutationSnapshot(c)) {}
    template <class E>
    void enter(const E&) {}
    void check() const {
        if (!(mutationSnapshot(c_) == snapshot_)) raiseMutatedWhileEnumerating();
    }
    void finish(bool = false) const {}

private:
    const C& c_;
    MutationSnapshot snapshot_;
};

// The standard node-based containers have no counter, and their size misses a
// callback that erases one element and inserts another. Before the walk moves
// on from an element, check() proves that element's node is still in the
// container (found again through its bucket or its key, never by reading the
// node), so the iterator never steps from freed memory. A finished walk then
// compares the nodes it visited, in order and with their keys' hashes, with
// the nodes there now, which catches an exchange behind its position even
// when the new element reuses the freed node.
template <class C>
    requires IsStdNodeContainer<C>
class MutationGuard<C> {
    using Key = typename C::key_type;
    using Element = typename C::value_type;
    static constexpr bool kHashed = requires(const C& c) { c.bucket_count(); };
    static constexpr bool kKeyCopy = !kHashed && std::is_copy_constructible_v<Key>;

public:
    explicit MutationGuard(const C& c) : c_(c), size_(c.size()), buckets_(bucketCount(c)) {}

    // The element the walk stands on; it is read only here, before any callback.
    void enter(const Element& e) {
        node_ = &e;
        if constexpr (kHashed) bucket_ = c_.bucket(keyOf(e));
        visited_ = fold(visited_, e);
        if constexpr (kKeyCopy) {
            // Assigning keeps the copy's storage from one element to the next.
            if constexpr (std::is_copy_assignable_v<Key>)
                if (key_) {
                    *key_ = keyOf(e);
                    return;
                }
            key_.emplace(keyOf(e));
        }
    }

    void check() const {
        if (c_.size() != size_ || bucketCount(c_) != buckets_ || !holdsCurrent()) raiseMutatedWhileEnumerating();
    }

    // After the last element; `backwards` when the walk went from the end.
    void finish(bool backwards = false) const {
        check();
        std::uint64_t now = 0;
        const auto add = [&](const Element& e) { now = fold(now, e); };
        if constexpr (std::ranges::bidirectional_range<const C>) {
            if (backwards) {
                for (auto it = c_.rbegin(); it != c_.rend(); ++it) add(*it);
                if (now != visited_) raiseMutatedWhileEnumerating();
                return;
            }
        }
        for (const Element& e : c_) add(e);
        if (now != visited_) raiseMutatedWhileEnumerating();
    }

private:
    static const Key& keyOf(const Element& e) {
        if constexpr (requires { e.first; }) return e.first;
        else return e;
    }
    static std::size_t bucketCount(const C& c) {
        if constexpr (kHashed) return c.bucket_count();
        else return 0;
    }
    std::uint64_t keyHash(const Element& e) const {
        if constexpr (kHashed) return c_.hash_function()(keyOf(e));
        else if constexpr (requires(const Key& k) { std::hash<Key>{}(k); }) return std::hash<Key>{}(keyOf(e));
        else return 0;
    }
    std::uint64_t fold(std::uint64_t h, const Element& e) const {
        std::uint64_t x = reinterpret_cast<std::uintptr_t>(&e) ^ (keyHash(e) * 0x9e3779b97f4a7c15ULL);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return (h ^ x) * 0x100000001b3ULL;
    }
    bool holdsCurrent() const {
        if (!node_) return true;
        if constexpr (kHashed) {
            for (auto it = c_.begin(bucket_); it != c_.end(bucket_); ++it)
                if (&*it == node_) return true;
            return false;
        } else if constexpr (kKeyCopy) {
            for (auto [it, end] = c_.equal_range(*key_); it != end; ++it)
                if (&*it == node_) return true;
            return false;
        } else {
            // Keys that cannot be copied: look for the node itself.
            for (const Element& e : c_)
                if (&e == node_) return true;
            return false;
        }
    }

    const C& c_;
    std::size_t size_;
    std::size_t buckets_;
    const void* node_ = nullptr;
    std::size_t bucket_ = 0;
    std::uint64_t visited_ = 0;
    std::optional<std::conditional_t<kKeyCopy, Key, char>> key_;
};

// Handed to visitors that still use their element after calling back: runs
// the callback and checks the container before the visitor goes on.
template <class Guard>
class WalkStep {
public:
    explicit WalkStep(const Guard& guard) : guard_(guard) {}
    template <class F, class... A>
    std::invoke_result_t<F, A...> operator()(F&& f, A&&... a) const {
        using R = std::invoke_result_t<F, A...>;
        if constexpr (std::is_void_v<R>) {
            std::invoke(std::forward<F>(f), std::forward<A>(a)...);
            guard_.check();
        } else {
            R r = std::invoke(std::forward<F>(f), std::forward<A>(a)...);
            guard_.check();
            if constexpr (std::is_rvalue_reference_v<R>) return std::move(r);
            else return r;
        }
    }

private:
    const Guard& guard_;
};

template <class Visit, class E, class Step, class... Extra>
bool visitElement(Visit& visit, E&& e, const Step& step, Extra... extra) {
    if constexpr (std::is_invocable_v<Visit&, E&&, Extra..., const Step&>) return visit(std::forward<E>(e), extra..., step);
    else return visit(std::forward<E>(e), extra...);
}

// Walks c in order, calling visit(element) until it answers false. The
// container is re-checked after every callback and before the iterator is
// touched again, so a callback that changes it raises instead of walking freed
// storage. A visitor that uses its element after calling back takes a second
// parameter, the step, and calls back through it: step(block, args…).
template <class C, class Visit>
void walk(const C& c, Visit&& visit) {
    MutationGuard<C> guard(c);
    const WalkStep<MutationGuard<C>> step(guard);
    auto it = std::ranges::begin(c);
    const auto end = std::ranges::end(c);
    while (it != end) {
        auto&& e = *it;
        guard.enter(e);
        if (!visitElement(visit, std::forward<decltype(e)>(e), step)) return;
        guard.check();
        ++it;
    }
    guard.finish();
}

// As walk, from the last element to the first, passing each element's index:
// visit(element, index) or visit(element, index, step).
template <class C, class Visit>
void walkBackwards(const C& c, Visit&& visit) {
    MutationGuard<C> guard(c);
    const WalkStep<MutationGuard<C>> step(guard);
    auto it = std::ranges::end(c);
    const auto begin = std::ranges::begin(c);
    std::size_t index = static_cast<std::size_t>(std::ranges::distance(c));
    while (it != begin) {
        --it;
        --index;
        auto&& e = *it;
        guard.enter(e);
        if (!visitElement(visit, std::forward<decltype(e)>(e), step, index)) return;
        guard.check();
    }
    guard.finish(true);
}

// ---- result containers ----------------------------------------------------

template <class T>
concept Hashable = requires(const T& t) {
    { std::hash<T>{}(t) } -> std::convertible_to<std::size_t>;
};

template <class T>
using DefaultSet = std::conditional_t<Hashable<T>, std::unordered_set<T>, std::set<T>>;
template <class K, class V>
using DefaultDictionary = std::conditional_t<Hashable<K>, std::unordered_map<K, V>, std::map<K, V>>;

template <class C> inline constexpr bool IsStdSet = false;
template <class T, class Cmp, class A> inline constexpr bool IsStdSet<std::set<T, Cmp, A>> = true;
template <class C> inline constexpr bool IsStdMap = false;
template <class K, class V, class Cmp, class A> inline constexpr bool IsStdMap<std::map<K, V, Cmp, A>> = true;

// The result set of a set (or dictionary) operation keeps the source's kind:
// ordered stays ordered, hashed stays hashed.
template <class C, class T>
using RebindSet = std::conditional_t<IsStdSet<C> || IsStdMap<C>, std::set<T>, DefaultSet<T>>;
template <class C, class K, class V>
using RebindDictionary = std::conditional_t<IsStdMap<C>, std::map<K, V>, DefaultDictionary<K, V>>;

template <class C>
void reserveFor(C& out, std::size_t n) {
    if constexpr (requires { out.reserve(n); }) out.reserve(n);
}

template <class R>
std::size_t estimatedCount(const R& r) {
    if constexpr (std::ranges::sized_range<const R>) return static_cast<std::size_t>(std::ranges::size(r));
    else return 0;
}

}  // namespace detail
}  // namespace ox
