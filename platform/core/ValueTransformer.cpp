/*
 * Keeps one process-wide map from names to transformers behind a reader-writer lock: lookups and
 * name listings share the lock, while registering and removing take it alone. The default reverse
 * transformation checks allowsReverseTransformation and then runs the forward one.
 */
#include "platform/core/ValueTransformer.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/core/Exception.h"

namespace ox {

OX_REGISTER_CLASS(ValueTransformer, c) {}

namespace {

// The transparent comparator std::less<> lets find take a std::string_view without building a
// std::string for each lookup.
struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, ValueTransformer::Ref, std::less<>> byName;
};

// The function-local static is initialized once, even when several threads make the first call at
// the same moment.
Registry& registry() {
    // Never destroyed: libraries register at load and may look names up while
    // the process exits.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

// The check runs before any forward work. A subclass that only overrides
// allowsReverseTransformation to return false therefore gets the exception, with the reason built
// from its runtime class name.
std::optional<Value> ValueTransformer::reverseTransformedValue(const Value* value) const {
    if (!allowsReverseTransformation())
        throw Exception(std::string(NSInvalidArgumentException),
                        objectClass().name() + " does not allow reverse transformation");
    return transformedValue(value);
}

void ValueTransformer::setValueTransformer(Ref transformer, std::string_view name) {
    Registry& r = registry();
    Ref previous;  // released outside the lock: a transformer's destructor may use the registry
    std::unique_lock lock(r.mutex);
    auto it = r.byName.find(name);
    // A null transformer removes the name. When the name is absent there is nothing to do, and the
    // call returns quietly.
    if (!transformer) {
        if (it != r.byName.end()) {
            previous = std::move(it->second);
            r.byName.erase(it);
        }
        // Unlocking here means the transformer taken out of the map is destroyed, when `previous`
        // leaves scope, with no lock held.
        lock.unlock();
        return;
    }
    if (it != r.byName.end()) {
        // std::exchange moves the old entry into `previous`. Callers that looked it up earlier
        // keep their own shared_ptr copies.
        previous = std::exchange(it->second, std::move(transformer));
    } else {
        r.byName.emplace(std::string(name), std::move(transformer));
    }
    lock.unlock();
}

ValueTransformer::Ref ValueTransformer::valueTransformerForName(std::string_view name) {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.byName.find(name);
    // Returns a copy of the shared_ptr, so the caller's transformer stays alive after a later
    // replacement or removal.
    return it == r.byName.end() ? nullptr : it->second;
}

std::vector<std::string> ValueTransformer::valueTransformerNames() {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    std::vector<std::string> names;
    names.reserve(r.byName.size());
    // std::map keeps its keys ordered, so the names come out sorted without a separate sort.
    for (const auto& [name, transformer] : r.byName) names.push_back(name);
    return names;
}

}  // namespace ox
