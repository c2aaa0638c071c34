#include "kit/foundation/OXValueObject.h"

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
    // Lists never change or go once made, so a thread may keep its last answer
    // and skip the lock while it keeps asking about the same class.
    thread_local const Class* lastClass = nullptr;
    thread_local const KeyList* lastKeys = nullptr;
    if (lastClass == &c) return *lastKeys;
    KeyCache& cache = keyCache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.lists.find(&c);
    if (it == cache.lists.end())
        it = cache.lists.emplace(&c, std::make_unique<const KeyList>(computeKeys(c))).first;
    lastClass = &c;
    lastKeys = it->second.get();
    return *lastKeys;
}

bool OXValueObject::isEqual(const Object& other) const {
    if (this == &other) return true;
    const Class& cls = objectClass();
    if (!other.isKindOfClass(cls)) return false;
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
