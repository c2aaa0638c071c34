#include "kit/foundation/OXValueObject.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <unordered_map>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

OX_REGISTER_CLASS(OXValueObject, c) {}

namespace {

using KeyList = std::vector<const PropertyInfo*>;
using Layout = PropertyInfo::Layout;

// One key as equality and hash walk it: plain data members are reached by
// their distance from the object and compared by their type, inline; the
// rest go through the property's typed functions or its boxed value.
struct Step {
    Layout layout;
    std::ptrdiff_t offset;
    const PropertyInfo* property;
};

// How members compare for equality: plain ones by their bits' width (whole
// numbers and bools), as floating point, or as text; the rest out of line.
enum Group { kBits64, kBits32, kBits16, kBits8, kFloat64, kFloat32, kText, kGroups };

// Everything equality and hash need of one class. Equality asks no order, so
// its plain members are kept grouped (counts[g] offsets per group, group after
// group) and each group is compared in a loop without dispatch; the offsets
// sit in the plan itself, so a comparison follows no pointer beyond the plan.
// The hash combines in declaration order, so it walks `steps`.
struct Plan;
// A comparison made for one mix of plain member kinds: no loop over empty
// groups and no jump for a group of one, since taken branches dominate the cost.
using PlainEqual = bool (*)(const Plan&, const char*, const char*);

struct Plan {
    static constexpr std::size_t kInline = 16;
    PlainEqual plainEqual = nullptr;  // set when every key is plain and inline
    std::vector<Step> steps;
    std::vector<const PropertyInfo*> others;
    std::uint32_t counts[kGroups] = {};
    std::ptrdiff_t inlineOffsets[kInline] = {};
    std::vector<std::ptrdiff_t> spill;  // all offsets, when more than kInline
    const std::ptrdiff_t* offsets() const { return spill.empty() ? inlineOffsets : spill.data(); }
};

Group groupOf(Layout layout) {
    switch (layout) {
        case Layout::Int64:
        case Layout::UInt64: return kBits64;
        case Layout::Int32:
        case Layout::UInt32: return kBits32;
        case Layout::Int16:
        case Layout::UInt16: return kBits16;
        case Layout::Bool:
        case Layout::Int8:
        case Layout::UInt8: return kBits8;
        case Layout::Double: return kFloat64;
        case Layout::Float: return kFloat32;
        case Layout::String:
        case Layout::None: break;
    }
    return kText;
}

struct Entry {
    KeyList keys;
    // Made from the first instance that needs it, under the cache mutex; never
    // changes afterwards. The class record points at it.
    std::unique_ptr<const Plan> plan;
};

struct KeyCache {
    std::mutex mutex;
    std::unordered_map<const Class*, std::unique_ptr<Entry>> entries;
    // Entries never change or go once made, so they are also published in a
    // fixed open-addressed table that readers probe without the lock: the entry
    // pointer is stored before the class pointer that makes the slot visible.
    struct Slot {
        std::atomic<const Class*> cls{nullptr};
        std::atomic<Entry*> entry{nullptr};
    };
    static constexpr std::size_t kSlots = 1024;
    Slot slots[kSlots];

    static std::size_t home(const Class* c) { return (reinterpret_cast<std::uintptr_t>(c) >> 4) & (kSlots - 1); }
    Entry* find(const Class* c) const {
        for (std::size_t n = 0, i = home(c); n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            const Class* seen = slots[i].cls.load(std::memory_order_acquire);
            if (seen == c) return slots[i].entry.load(std::memory_order_relaxed);
            if (!seen) return nullptr;
        }
        return nullptr;
    }
    void publish(const Class* c, Entry* entry) {  // under `mutex`
        for (std::size_t n = 0, i = home(c); n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            if (!slots[i].cls.load(std::memory_order_relaxed)) {
                slots[i].entry.store(entry, std::memory_order_relaxed);
                slots[i].cls.store(c, std::memory_order_release);
                return;
            }
        }
        // Full: later lookups of this class take the lock.
    }
};

KeyCache& keyCache() {
    static KeyCache cache;
    return cache;
}

// Raised from whichever operation first needs the list; nothing is cached then.
KeyList computeKeys(const Class& c) {
    KeyList keys;
    for (const PropertyInfo& p : c.declaredProperties()) {
        OX_ASSERT(!p.name.empty(), "Failed fetching property name");
        OX_ASSERT(p.read != nullptr, "Failed fetching property attributes for property: %@ from class: %@", p.name,
                  c.name());
        OX_ASSERT(p.ownership != PropertyInfo::Ownership::Weak,
                  "Weak properties are prohibited by this, property: %@ from class: %@ is weak", p.name, c.name());
        if (p.storage == PropertyInfo::Storage::Stored) keys.push_back(&p);
    }
    return keys;
}

Entry& entryFor(const Class& c) {
    KeyCache& cache = keyCache();
    if (Entry* entry = cache.find(&c)) return *entry;
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(&c);
    if (it == cache.entries.end()) {
        auto entry = std::make_unique<Entry>();
        entry->keys = computeKeys(c);
        it = cache.entries.emplace(&c, std::move(entry)).first;
        cache.publish(&c, it->second.get());
    }
    return *it->second;
}

PlainEqual choosePlainEqual(const Plan& plan);

// `sample` is an instance of `c`: where its members sit is where every instance's do.
[[gnu::noinline]] const Plan& makePlan(const Class& c, const Object& sample) {
    Entry& entry = entryFor(c);
    std::lock_guard lock(keyCache().mutex);
    if (!entry.plan) {
        auto plan = std::make_unique<Plan>();
        const char* base = reinterpret_cast<const char*>(&sample);
        std::vector<std::ptrdiff_t> grouped[kGroups];
        for (const PropertyInfo* p : entry.keys) {
            if (p->layout != Layout::None && p->member) {
                const std::ptrdiff_t offset = static_cast<const char*>(p->member(sample)) - base;
                plan->steps.push_back({p->layout, offset, p});
                grouped[groupOf(p->layout)].push_back(offset);
            } else {
                plan->steps.push_back({Layout::None, 0, p});
                plan->others.push_back(p);
            }
        }
        std::vector<std::ptrdiff_t> offsets;
        for (int g = 0; g < kGroups; ++g) {
            plan->counts[g] = static_cast<std::uint32_t>(grouped[g].size());
            offsets.insert(offsets.end(), grouped[g].begin(), grouped[g].end());
        }
        if (offsets.size() <= Plan::kInline) std::copy(offsets.begin(), offsets.end(), plan->inlineOffsets);
        else plan->spill = std::move(offsets);
        plan->plainEqual = choosePlainEqual(*plan);
        entry.plan = std::move(plan);
        // Published on the record itself: later comparisons find it with one load.
        c.setDerivedPlan(entry.plan.get());
    }
    return *entry.plan;
}

inline const Plan& planFor(const Class& c, const Object& sample) {
    if (const void* plan = c.derivedPlan()) [[likely]]
        return *static_cast<const Plan*>(plan);
    return makePlan(c, sample);
}

template <class T>
const T& at(const char* base, std::ptrdiff_t offset) {
    return *reinterpret_cast<const T*>(base + offset);
}

template <class T>
bool equalAt(const char* a, const char* b, std::ptrdiff_t offset) {
    return detail::equalStored(at<T>(a, offset), at<T>(b, offset));
}

template <class T>
std::size_t hashAt(const char* a, std::ptrdiff_t offset) {
    return detail::hashStored(at<T>(a, offset));
}

// Properties without a plain layout: kept out of line so the walk stays tight.
[[gnu::noinline]] bool equalSlow(const PropertyInfo& p, const Object& mineObject, const Object& theirsObject) {
    if (p.equal) return p.equal(mineObject, theirsObject);
    Value mine = p.read(mineObject), theirs = p.read(theirsObject);
    if (mine.isNull() && theirs.isNull()) return true;
    return !mine.isNull() && mine == theirs;
}

[[gnu::noinline]] std::size_t hashSlow(const PropertyInfo& p, const Object& object) {
    if (p.hash) return p.hash(object);
    Value v = p.read(object);
    return v.isNull() ? 0 : v.hash();
}

template <class W>
W load(const char* p) {
    W w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

[[gnu::noinline]] bool equalBytes(const char* p, const char* q, std::size_t n) { return std::memcmp(p, q, n) == 0; }

// Texts of value objects are mostly short: compared inline, with two
// overlapping loads that stay inside the texts, instead of calling memcmp.
bool equalText(const std::string& x, const std::string& y) {
    const std::size_t n = x.size();
    if (n != y.size()) return false;
    const char* p = x.data();
    const char* q = y.data();
    if (n >= 8 && n <= 16)
        return load<std::uint64_t>(p) == load<std::uint64_t>(q) &&
               load<std::uint64_t>(p + n - 8) == load<std::uint64_t>(q + n - 8);
    if (n >= 4 && n < 8)
        return load<std::uint32_t>(p) == load<std::uint32_t>(q) &&
               load<std::uint32_t>(p + n - 4) == load<std::uint32_t>(q + n - 4);
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != q[i]) return false;
        return true;
    }
    return equalBytes(p, q, n);
}

// Compares group g, whose offsets start at `next`, and moves `next` past them.
template <class T>
bool equalGroup(const Plan& plan, const std::ptrdiff_t*& next, Group g, const char* a, const char* b) {
    for (std::uint32_t n = plan.counts[g]; n > 0; --n, ++next) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!equalText(at<std::string>(a, *next), at<std::string>(b, *next))) return false;
        } else if (!equalAt<T>(a, b, *next)) {
            return false;
        }
    }
    return true;
}

// The groups with a made-to-measure comparison; a class with 16-bit or
// float members, or more than kInline, takes the general walk.
constexpr Group kFastGroups[] = {kBits64, kBits32, kBits8, kFloat64, kText};
constexpr unsigned kFastMasks = 1u << std::size(kFastGroups);

template <class T>
inline bool equalOne(const char* a, const char* b, std::ptrdiff_t offset) {
    if constexpr (std::is_same_v<T, std::string>) return equalText(at<std::string>(a, offset), at<std::string>(b, offset));
    else return equalAt<T>(a, b, offset);
}

template <class T>
[[gnu::noinline]] bool equalRest(const std::ptrdiff_t* next, std::uint32_t n, const char* a, const char* b) {
    for (; n > 0; --n, ++next)
        if (!equalOne<T>(a, b, *next)) return false;
    return true;
}

// Compares the non-empty group g and moves `next` past it. Its first member is
// compared inline and the rest out of line, so a group of one takes no jump.
template <class T>
inline bool equalRun(const Plan& plan, const std::ptrdiff_t*& next, Group g, const char* a, const char* b) {
    const std::uint32_t n = plan.counts[g];
    if (!equalOne<T>(a, b, *next)) return false;
    if (n > 1) [[unlikely]] {
        if (!equalRest<T>(next + 1, n - 1, a, b)) return false;
    }
    next += n;
    return true;
}

// Mask bit i set: group kFastGroups[i] has members (offsets in group order).
// Single: no group has more than one, so each offset sits at a known index
// and the comparison runs straight through.
template <unsigned Mask, bool Single>
bool equalPlain(const Plan& plan, const char* a, const char* b) {
    const std::ptrdiff_t* o = plan.inlineOffsets;
    if constexpr (Single) {
        auto at = [o](unsigned i) { return o[std::popcount(Mask & ((1u << i) - 1))]; };
        if constexpr ((Mask & 1u) != 0)
            if (!equalOne<std::uint64_t>(a, b, at(0))) return false;
        if constexpr ((Mask & 2u) != 0)
            if (!equalOne<std::uint32_t>(a, b, at(1))) return false;
        if constexpr ((Mask & 4u) != 0)
            if (!equalOne<std::uint8_t>(a, b, at(2))) return false;
        if constexpr ((Mask & 8u) != 0)
            if (!equalOne<double>(a, b, at(3))) return false;
        if constexpr ((Mask & 16u) != 0) return equalOne<std::string>(a, b, at(4));
        return true;
    } else {
        if constexpr ((Mask & 1u) != 0)
            if (!equalRun<std::uint64_t>(plan, o, kBits64, a, b)) return false;
        if constexpr ((Mask & 2u) != 0)
            if (!equalRun<std::uint32_t>(plan, o, kBits32, a, b)) return false;
        if constexpr ((Mask & 4u) != 0)
            if (!equalRun<std::uint8_t>(plan, o, kBits8, a, b)) return false;
        if constexpr ((Mask & 8u) != 0)
            if (!equalRun<double>(plan, o, kFloat64, a, b)) return false;
        if constexpr ((Mask & 16u) != 0)
            if (!equalRun<std::string>(plan, o, kText, a, b)) return false;
        return true;
    }
}

template <bool Single, unsigned... M>
constexpr std::array<PlainEqual, sizeof...(M)> plainEquals(std::integer_sequence<unsigned, M...>) {
    return {&equalPlain<M, Single>...};
}

PlainEqual choosePlainEqual(const Plan& plan) {
    if (!plan.others.empty() || !plan.spill.empty() || plan.counts[kBits16] != 0 || plan.counts[kFloat32] != 0)
        return nullptr;
    static constexpr auto singles = plainEquals<true>(std::make_integer_sequence<unsigned, kFastMasks>{});
    static constexpr auto runs = plainEquals<false>(std::make_integer_sequence<unsigned, kFastMasks>{});
    unsigned mask = 0;
    bool single = true;
    for (std::size_t i = 0; i < std::size(kFastGroups); ++i) {
        const std::uint32_t n = plan.counts[kFastGroups[i]];
        if (n != 0) mask |= 1u << i;
        single = single && n <= 1;
    }
    return single ? singles[mask] : runs[mask];
}

std::size_t hashStep(const Step& s, const Object& object) {
    const char* a = reinterpret_cast<const char*>(&object);
    switch (s.layout) {
        case Layout::Bool: return hashAt<bool>(a, s.offset);
        case Layout::Int8: return hashAt<std::int8_t>(a, s.offset);
        case Layout::Int16: return hashAt<std::int16_t>(a, s.offset);
        case Layout::Int32: return hashAt<std::int32_t>(a, s.offset);
        case Layout::Int64: return hashAt<std::int64_t>(a, s.offset);
        case Layout::UInt8: return hashAt<std::uint8_t>(a, s.offset);
        case Layout::UInt16: return hashAt<std::uint16_t>(a, s.offset);
        case Layout::UInt32: return hashAt<std::uint32_t>(a, s.offset);
        case Layout::UInt64: return hashAt<std::uint64_t>(a, s.offset);
        case Layout::Float: return hashAt<float>(a, s.offset);
        case Layout::Double: return hashAt<double>(a, s.offset);
        case Layout::String: return hashAt<std::string>(a, s.offset);
        case Layout::None: break;
    }
    return hashSlow(*s.property, object);
}

}  // namespace

const std::vector<const PropertyInfo*>& OXPropertyKeys(const Class& c) { return entryFor(c).keys; }

namespace {
// The C++ type this thread compared last and its class's plan. Two objects of
// that very type need no class lookup: one identity check finds the plan.
[[gnu::tls_model("initial-exec")]] thread_local const std::type_info* lastType = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local const Plan* lastPlan = nullptr;
}  // namespace

namespace {

// The first comparison on a thread of objects of a type, and objects of
// different types: through the classes.
[[gnu::noinline]] const Plan* resolvePlan(const Object& self, const Object& other) {
    const Class& cls = self.objectClass();
    const Class& otherClass = other.objectClass();
    if (&otherClass != &cls && !otherClass.isSubclassOf(cls)) return nullptr;
    const Plan* plan = &planFor(cls, self);
    const std::type_info& type = typeid(self);
    if (&typeid(other) == &type) {
        lastType = &type;
        lastPlan = plan;
    }
    return plan;
}

[[gnu::noinline]] bool equalOthers(const Plan& plan, const Object& self, const Object& other) {
    for (const PropertyInfo* p : plan.others)
        if (!equalSlow(*p, self, other)) return false;
    return true;
}

}  // namespace

namespace {

// Everything but two objects of this thread's last type with a made-to-measure
// comparison: kept out of line so that the common case saves no registers.
[[gnu::noinline]] bool equalGeneral(const Object& self, const Object& other) {
    const std::type_info& type = typeid(self);
    const Plan* plan = lastPlan;
    if (&type != lastType || &typeid(other) != &type) {
        plan = resolvePlan(self, other);
        if (!plan) return false;
    }
    const char* a = reinterpret_cast<const char*>(&self);
    const char* b = reinterpret_cast<const char*>(&other);
    if (plan->plainEqual) return plan->plainEqual(*plan, a, b);
    const std::ptrdiff_t* o = plan->offsets();
    // Whole numbers and bools compare equal exactly when their bits do.
    if (!equalGroup<std::uint64_t>(*plan, o, kBits64, a, b) || !equalGroup<std::uint32_t>(*plan, o, kBits32, a, b) ||
        !equalGroup<std::uint16_t>(*plan, o, kBits16, a, b) || !equalGroup<std::uint8_t>(*plan, o, kBits8, a, b) ||
        !equalGroup<double>(*plan, o, kFloat64, a, b) || !equalGroup<float>(*plan, o, kFloat32, a, b) ||
        !equalGroup<std::string>(*plan, o, kText, a, b))
        return false;
    return plan->others.empty() || equalOthers(*plan, self, other);
}

}  // namespace

bool OXValueObject::isEqual(const Object& other) const {
    if (this == &other) return true;
    const std::type_info& type = typeid(*this);
    if (&type == lastType && &typeid(other) == &type) [[likely]] {
        const Plan* plan = lastPlan;
        if (plan->plainEqual) [[likely]]
            return plan->plainEqual(*plan, reinterpret_cast<const char*>(this), reinterpret_cast<const char*>(&other));
    }
    return equalGeneral(*this, other);
}

// Aligned: otherwise where the linker happens to put it sways its speed by a fifth.
[[gnu::aligned(64)]] std::size_t OXValueObject::hash() const {
    std::size_t h = 0;
    for (const Step& s : planFor(objectClass(), *this).steps) h = OXHashCombine(h, hashStep(s, *this));
    return h;
}

std::string OXValueObject::description() const {
    const Class& cls = objectClass();
    std::string out = stringWithFormat("<%@: %p", cls.name(), static_cast<const void*>(this));
    for (const PropertyInfo* p : OXPropertyKeys(cls)) {
        Value v = p->read(*this);
        out += stringWithFormat(", %@: %@", p->name, v.isNull() ? std::string("(null)") : v.description());
    }
    return out + ">";
}

}  // namespace ox
