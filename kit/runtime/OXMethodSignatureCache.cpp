/*
 * Answers, per class and method name, whether the class's instance method returns nothing, and
 * asks the method signature only on a miss. Both members hold the one mutex. Lookups use the
 * caller's borrowed name; a new answer stores its own copy of it.
 */
#include "kit/runtime/OXMethodSignatureCache.h"

#include "platform/core/Exception.h"

namespace ox {

OXMethodSignatureCache& OXMethodSignatureCache::shared() {
    static auto* cache = new OXMethodSignatureCache;  // lives for the whole process
    return *cache;
}

bool OXMethodSignatureCache::isVoidMethodOfClass(const Class* cls, std::string_view selector) {
    std::lock_guard lock(mutex_);
    std::pair<const Class*, std::string_view> key(cls, selector);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::optional<MethodSignature> signature = cls ? cls->instanceMethodSignature(selector) : std::nullopt;
    if (!signature)
        raiseParameterAssertion("signature", "-[OXMethodSignatureCache isVoidMethodOfClass:selector:]",
                                "NSObject+DynamicDispatch", __LINE__,
                                stringWithFormat("Class %@ doesn't have an instance method signature of %@",
                                                 cls ? std::string_view(cls->name()) : std::string_view("(null)"),
                                                 selector));
    bool isVoid = signature->returnsNothing();
    // The key holds its own copy of the name, so it outlives the caller's view. A missing
    // signature has already raised above, so a failed lookup is never stored and is asked again
    // next time.
    cache_.emplace(Key(cls, std::string(selector)), isVoid);
    return isVoid;
}

std::optional<bool> OXMethodSignatureCache::cachedAnswer(const Class* cls, std::string_view selector) const {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(std::pair<const Class*, std::string_view>(cls, selector));
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

}  // namespace ox
