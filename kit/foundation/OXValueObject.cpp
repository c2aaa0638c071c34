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

struct KeyCache {
    std::mutex mutex;
    std::unordered_map<const Class*, std::unique_ptr<const KeyList>> lists;
    // Lists never change or go once made, so they are also published in a
    // fixed open-addressed table that readers probe without the lock: the list
    // pointer is stored before the class pointer that makes the slot visible.
    struct Slot {
        std::atomic<const Class*> cls{nullptr};
        std::atomic<const KeyList*> keys{nullptr};
    };
    static constexpr std::size_t kSlots = 1024;
    Slot slots[kSlots];

    static std::size_t home(const Class* c) { return (reinterpret_cast<std::uintptr_t>(c) >> 4) & (kSlots - 1); }
    const KeyList* find(const Class* c) const {
        for (std::size_t n = 0, i = home(c); n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            const Class* seen = slots[i].cls.load(std::memory_order_acquire);
            if (seen == c) return slots[i].keys.load(std::memory_order_relaxed);
            if (!seen) return nullptr;
        }
        return nullptr;
    }
    void publish(const Class* c, const KeyList* keys) {  // under `mutex`
        for (std::size_t n = 0, i = home(c); n < kSlots; ++n, i = (i + 1) & (kSlots - 1)) {
            if (!slots[i].cls.load(std::memory_order_relaxed)) {
                slots[i].keys.store(keys, std::memory_order_relaxed);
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

}  // namespace

const std::vector<const PropertyInfo*>& OXPropertyKeys(const Class& c) {
    KeyCache& cache = keyCache();
    if (const KeyList* keys = cache.find(&c)) return *keys;
    std::lock_guard lock(cache.mutex);
    auto it = cache.lists.find(&c);
    if (it == cache.lists.end()) {
        it = cache.lists.emplace(&c, std::make_unique<const KeyList>(computeKeys(c))).first;
        cache.publish(&c, it->second.get());
    }
    return *it->second;
}

bool OXValueObject::isEqual(const Object& other) const {
    if (this == &other) return true;
    const Class& cls = objectClass();
    const Class& otherClass = other.objectClass();
    if (&otherClass != &cls && !otherClass.isSubclassOf(cls)) return false;
    for (const PropertyInfo* p : OXPropertyKeys(cls)) {
        if (p->equal) {
            if (!p->equal(*this, other)) return false;
            continue;
        }
        Value mine = p->read(*this), theirs = p->read(other);
        if (mine.isNull() && theirs.isNull()) continue;
        if (mine.isNull() || !(mine == theirs)) return false;
    }
    return true;
}

std::size_t OXValueObject::hash() const {
    std::size_t h = 0;
    for (const PropertyInfo* p : OXPropertyKeys(objectClass())) {
        std::size_t k;
        if (p->hash) {
            k = p->hash(*this);
        } else {
            Value v = p->read(*this);
            k = v.isNull() ? 0 : v.hash();
        }
        h = OXHashCombine(h, k);
    }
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
