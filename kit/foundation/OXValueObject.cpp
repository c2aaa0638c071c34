#include "kit/foundation/OXValueObject.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

struct Entry {
    KeyList keys;
    // Made from the first instance that needs it; never changes afterwards.
    std::atomic<const std::vector<Step>*> plan{nullptr};
    std::unique_ptr<const std::vector<Step>> planStorage;  // under the cache mutex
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

// `sample` is an instance of `c`: where its members sit is where every instance's do.
const std::vector<Step>& planFor(const Class& c, const Object& sample) {
    if (const Entry* known = keyCache().find(&c))
        if (const auto* plan = known->plan.load(std::memory_order_acquire)) return *plan;
    Entry& entry = entryFor(c);
    if (const auto* plan = entry.plan.load(std::memory_order_acquire)) return *plan;
    std::lock_guard lock(keyCache().mutex);
    if (!entry.planStorage) {
        auto plan = std::make_unique<std::vector<Step>>();
        const char* base = reinterpret_cast<const char*>(&sample);
        for (const PropertyInfo* p : entry.keys) {
            if (p->layout != Layout::None && p->member)
                plan->push_back({p->layout, static_cast<const char*>(p->member(sample)) - base, p});
            else
                plan->push_back({Layout::None, 0, p});
        }
        entry.planStorage = std::move(plan);
        entry.plan.store(entry.planStorage.get(), std::memory_order_release);
    }
    return *entry.planStorage;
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

bool equalStep(const Step& s, const Object& mineObject, const Object& theirsObject) {
    const char* a = reinterpret_cast<const char*>(&mineObject);
    const char* b = reinterpret_cast<const char*>(&theirsObject);
    switch (s.layout) {
        case Layout::Bool: return equalAt<bool>(a, b, s.offset);
        case Layout::Int8: return equalAt<std::int8_t>(a, b, s.offset);
        case Layout::Int16: return equalAt<std::int16_t>(a, b, s.offset);
        case Layout::Int32: return equalAt<std::int32_t>(a, b, s.offset);
        case Layout::Int64: return equalAt<std::int64_t>(a, b, s.offset);
        case Layout::UInt8: return equalAt<std::uint8_t>(a, b, s.offset);
        case Layout::UInt16: return equalAt<std::uint16_t>(a, b, s.offset);
        case Layout::UInt32: return equalAt<std::uint32_t>(a, b, s.offset);
        case Layout::UInt64: return equalAt<std::uint64_t>(a, b, s.offset);
        case Layout::Float: return equalAt<float>(a, b, s.offset);
        case Layout::Double: return equalAt<double>(a, b, s.offset);
        case Layout::String: return equalAt<std::string>(a, b, s.offset);
        case Layout::None: break;
    }
    return equalSlow(*s.property, mineObject, theirsObject);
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

bool OXValueObject::isEqual(const Object& other) const {
    if (this == &other) return true;
    const Class& cls = objectClass();
    const Class& otherClass = other.objectClass();
    if (&otherClass != &cls && !otherClass.isSubclassOf(cls)) return false;
    for (const Step& s : planFor(cls, *this))
        if (!equalStep(s, *this, other)) return false;
    return true;
}

std::size_t OXValueObject::hash() const {
    std::size_t h = 0;
    for (const Step& s : planFor(objectClass(), *this)) h = OXHashCombine(h, hashStep(s, *this));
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
