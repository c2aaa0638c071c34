#pragma once
// A mutable one-to-one map: each key maps to one value and each value belongs to
// one key, so it reads both ways, value by key (objectForKeyedSubscript) and key
// by value (keyForObject). The kit builds such maps from fixed dictionaries to
// translate between enumeration values and their names.
//
//   ox::OXBidirectionalMap<std::string, std::uint64_t> m({{"Success", 0}, {"Failure", 1}});
//   m.objectForKeyedSubscript("Failure");   // 1
//   m.keyForObject(0);                      // "Success"
//   m.setObject(2, "Pending");              // raises when 2 is already in the map
//
// Keys and values need equality and std::hash. "Absent" is the null marker for
// ox::Value, a null pointer, or an empty optional; a key or value passed by
// reference of another type is always present, so the presence assertions apply
// only to those. Violations raise the parameter-assertion exception (file
// OXBidirectionalMap); a failed change leaves the map as it was.
//
// Threading: none; one thread at a time. A map that is no longer changed may be
// read from any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"
#include "platform/core/Value.h"

namespace ox {

namespace detail {
template <class T>
bool isAbsentMapEntry(const T& v) {
    if constexpr (std::is_same_v<T, Value>) return v.isNull();
    else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) return v == nullptr;
    else if constexpr (requires { v.has_value(); }) return !v.has_value();
    else if constexpr (requires { v.get(); v == nullptr; }) return v == nullptr;
    else return false;
}
}  // namespace detail

template <class K = Value, class V = Value, class KeyHash = std::hash<K>, class ValueHash = std::hash<V>>
class OXBidirectionalMap {
public:
    using Dictionary = std::unordered_map<K, V, KeyHash>;

    OXBidirectionalMap() = default;
    // A copy of the pairs (later changes to the source do not reach the map).
    // Raises "Provided mapping (%@) is not bijective" when two keys share a value.
    template <class Range>
        requires requires(const Range& r) { r.begin()->first; r.begin()->second; }
    explicit OXBidirectionalMap(const Range& dictionary) : keysToValues_(dictionary.begin(), dictionary.end()) {
        createValuesToKeysMapping(__func__, __LINE__);
    }
    OXBidirectionalMap(std::initializer_list<std::pair<const K, V>> pairs) : keysToValues_(pairs) {
        createValuesToKeysMapping(__func__, __LINE__);
    }
    // The dynamic form: the argument must be a dictionary ("dictionary").
    static OXBidirectionalMap mapWithDictionary(const Value& dictionary)
        requires std::is_same_v<K, std::string> || std::is_same_v<K, Value>
    {
        const ox::Dictionary* d = dictionary.dictionary();
        require(d != nullptr, "dictionary", __func__, __LINE__);
        OXBidirectionalMap map;
        for (const auto& [k, v] : *d) map.keysToValues_.emplace(K(k), V(v));
        map.createValuesToKeysMapping(__func__, __LINE__);
        return map;
    }

    // Absent when the key is not in the map.
    std::optional<V> objectForKeyedSubscript(const K& key) const {
        require(!detail::isAbsentMapEntry(key), "key", __func__, __LINE__);
        auto it = keysToValues_.find(key);
        if (it == keysToValues_.end()) return std::nullopt;
        return it->second;
    }
    // Stores the pair both ways. The value must not be in the map yet, under any
    // key, this one included; an existing value of the key is replaced.
    void setObject(const V& obj, const K& key) {
        require(!detail::isAbsentMapEntry(key) && !detail::isAbsentMapEntry(obj), "key && obj", __func__, __LINE__);
        OX_PARAMETER_ASSERT(!keyForObject(obj), "Object must not exist in the map prior to insertion");
        auto it = keysToValues_.find(key);
        if (it != keysToValues_.end()) {
            valuesToKeys_.erase(it->second);
            it->second = obj;
        } else {
            keysToValues_.emplace(key, obj);
        }
        valuesToKeys_.emplace(obj, key);
    }
    // Removes the key and its value; nothing when the key is absent.
    void removeObjectForKey(const K& key) {
        require(!detail::isAbsentMapEntry(key), "key", __func__, __LINE__);
        auto it = keysToValues_.find(key);
        if (it == keysToValues_.end()) return;
        valuesToKeys_.erase(it->second);
        keysToValues_.erase(it);
    }
    // Absent when no key has the value (also for an absent value).
    std::optional<K> keyForObject(const V& obj) const {
        if (detail::isAbsentMapEntry(obj)) return std::nullopt;
        auto it = valuesToKeys_.find(obj);
        if (it == valuesToKeys_.end()) return std::nullopt;
        return it->second;
    }

    // In the forward map's order: position i of one belongs to position i of the other.
    std::vector<K> allKeys() const {
        std::vector<K> out;
        out.reserve(keysToValues_.size());
        for (const auto& [k, v] : keysToValues_) out.push_back(k);
        return out;
    }
    std::vector<V> allValues() const {
        std::vector<V> out;
        out.reserve(keysToValues_.size());
        for (const auto& [k, v] : keysToValues_) out.push_back(v);
        return out;
    }
    Dictionary dictionary() const { return keysToValues_; }
    std::size_t count() const { return keysToValues_.size(); }

    friend bool operator==(const OXBidirectionalMap& a, const OXBidirectionalMap& b) {
        return a.keysToValues_ == b.keysToValues_;
    }
    // Independent of order, so equal maps hash alike.
    std::size_t hash() const {
        std::size_t h = keysToValues_.size();
        for (const auto& [k, v] : keysToValues_) {
            std::size_t pair = KeyHash()(k) * 0x9e3779b97f4a7c15ULL ^ ValueHash()(v);
            h += pair ^ (pair >> 29);
        }
        return h;
    }
    // The forward map's description: "{\n    key = value;\n}".
    std::string description() const {
        std::string out = "{";
        for (const auto& [k, v] : keysToValues_)
            out += "\n    " + FormatArg(k).objectText() + " = " + FormatArg(v).objectText() + ";";
        return out + "\n}";
    }

private:
    // Presence checks name the argument as the caller wrote it.
    static void require(bool present, const char* condition, const char* operation, int line) {
        if (!present) raiseParameterAssertion(condition, operation, "OXBidirectionalMap", line, "");
    }
    // Every pair must pass setObject's presence check ("key && obj").
    void createValuesToKeysMapping(const char* operation, int line) {
        for (const auto& [k, v] : keysToValues_) {
            require(!detail::isAbsentMapEntry(k) && !detail::isAbsentMapEntry(v), "key && obj", operation, line);
            OX_PARAMETER_ASSERT(!valuesToKeys_.contains(v), "Provided mapping (%@) is not bijective", description());
            valuesToKeys_.emplace(v, k);
        }
    }

    Dictionary keysToValues_;
    std::unordered_map<V, K, ValueHash> valuesToKeys_;
};

}  // namespace ox

template <class K, class V, class KH, class VH>
struct std::hash<ox::OXBidirectionalMap<K, V, KH, VH>> {
    std::size_t operator()(const ox::OXBidirectionalMap<K, V, KH, VH>& m) const { return m.hash(); }
};
