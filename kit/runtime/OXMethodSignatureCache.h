#pragma once
// Remembers, per class and method name, whether the class's instance method of
// that name returns nothing, so that dynamic dispatch asks the method table once.
//
//   bool isVoid = ox::OXMethodSignatureCache::shared().isVoidMethodOfClass(Dog::staticClass(), "bark");
//
// A class without an instance method of that name is a parameter assertion
// ("Class %@ doesn't have an instance method signature of %@").
//
// Threading: any thread; one mutex guards the table.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/core/Object.h"

namespace ox {

class OXMethodSignatureCache {
public:
    OXMethodSignatureCache() = default;
    OXMethodSignatureCache(const OXMethodSignatureCache&) = delete;
    OXMethodSignatureCache& operator=(const OXMethodSignatureCache&) = delete;

    // The process-wide cache, made on first use.
    static OXMethodSignatureCache& shared();

    // A null class is taken as a class without the method.
    bool isVoidMethodOfClass(const Class* cls, std::string_view selector);
    // The answer stored for the pair, if one is.
    std::optional<bool> cachedAnswer(const Class* cls, std::string_view selector) const;

private:
    using Key = std::pair<const Class*, std::string>;
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const std::pair<const Class*, std::string_view>& k) const {
            return std::hash<const void*>()(k.first) * 31 + std::hash<std::string_view>()(k.second);
        }
        std::size_t operator()(const Key& k) const { return (*this)(std::pair<const Class*, std::string_view>(k.first, k.second)); }
    };
    struct KeyEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return a.first == b.first && std::string_view(a.second) == std::string_view(b.second);
        }
    };

    mutable std::mutex mutex_;
    std::unordered_map<Key, bool, KeyHash, KeyEqual> cache_;
};

}  // namespace ox
