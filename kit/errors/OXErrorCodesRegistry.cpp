/*
 * Implements the process-wide registry: a map from code to description, guarded by a shared mutex,
 * where readers take the shared side and writers the exclusive side. Registration is
 * all-or-nothing. It first checks every incoming code against the existing codes, then every
 * incoming description against the existing descriptions, and raises before anything is inserted,
 * so a clash leaves the mapping untouched.
 */
#include "kit/errors/OXErrorCodesRegistry.h"

#include <mutex>
#include <set>

#include "platform/core/Exception.h"

namespace ox {

namespace {

// The clash message lists the set the way the platform prints a set.
template <class T>
std::string setDescription(const std::set<T>& items) {
    // For the clashing codes {7} this yields "{(\n    7\n)}": each item starts on its own line,
    // indented four spaces, and items after the first are preceded by a comma.
    std::string out = "{(";
    bool first = true;
    for (const auto& item : items) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        if constexpr (std::is_same_v<T, std::string>) out += item;
        else out += std::to_string(item);
    }
    return out + "\n)}";
}

}  // namespace

OXErrorCodesRegistry& OXErrorCodesRegistry::sharedRegistry() {
    // Allocated on the heap and never deleted, so no static destructor tears it down while code
    // running at exit may still read it.
    static OXErrorCodesRegistry* shared = new OXErrorCodesRegistry;
    return *shared;
}

void OXErrorCodesRegistry::registerErrorCodes(const Mapping& entries) {
    std::unique_lock guard(lock_);
    std::set<std::int64_t> keys;
    for (const auto& [code, description] : entries)
        if (mapping_.count(code)) keys.insert(code);
    if (!keys.empty()) {
        // The exclusive lock is dropped before raising, so nothing done while the exception is
        // built runs under it.
        guard.unlock();
        raiseParameterAssertion("!keys.count", "-[OXErrorCodesRegistry registerErrorCodes:]", "OXErrorCodesRegistry",
                                41,
                                stringWithFormat("The error codes %@ already exist in the registry", setDescription(keys)));
    }
    // Descriptions are checked only once the codes have passed, so an entry that clashes on both
    // reports the code clash, with line tag 41.
    std::set<std::string> existing;
    for (const auto& [code, description] : mapping_) existing.insert(description);
    std::set<std::string> values;
    for (const auto& [code, description] : entries)
        if (existing.count(description)) values.insert(description);
    if (!values.empty()) {
        guard.unlock();
        raiseParameterAssertion(
            "!values.count", "-[OXErrorCodesRegistry registerErrorCodes:]", "OXErrorCodesRegistry", 46,
            stringWithFormat("The error descriptions %@ already exist in the registry", setDescription(values)));
    }
    // Reached only when there is no clash, so every insert adds a new key.
    for (const auto& entry : entries) mapping_.insert(entry);
}

// Returns a copy, so the result stays valid after the shared lock is released.
std::optional<std::string> OXErrorCodesRegistry::descriptionForErrorCode(std::int64_t code) const {
    std::shared_lock guard(lock_);
    auto it = mapping_.find(code);
    if (it == mapping_.end()) return std::nullopt;
    return it->second;
}

OXErrorCodesRegistry::Mapping OXErrorCodesRegistry::mapping() const {
    std::shared_lock guard(lock_);
    return mapping_;
}

// Replaces the whole mapping at once, without the uniqueness checks that registerErrorCodes
// applies.
void OXErrorCodesRegistry::setMapping(Mapping mapping) {
    std::unique_lock guard(lock_);
    mapping_ = std::move(mapping);
}

}  // namespace ox
