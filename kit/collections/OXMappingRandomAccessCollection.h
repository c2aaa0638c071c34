#pragma once
// A random-access collection presented through a pair of mapping functions:
// elements are the forward map of the underlying elements, computed on every
// access (nothing is cached), and searches go through the reverse map.
//
//   auto tens = ox::OXMappingRandomAccessCollection::make(
//       ox::Array{1, 2, 3},
//       [](const ox::Value& v) { return std::optional<ox::Value>(*v.intValue() * 10); },
//       [](const ox::Value& v) -> std::optional<ox::Value> {
//           if (auto i = v.intValue(); i && *i % 10 == 0) return ox::Value(*i / 10);
//           return std::nullopt;
//       });
//   tens->objectAtIndex(1);        // 20
//   tens->indexOfObject(30);       // 2
//
// Threading: reads and walks from any number of threads while the underlying
// collection stays unchanged; the maps must allow being called concurrently.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "kit/collections/OXFastEnumerator.h"
#include "kit/collections/OXRandomAccessCollection.h"
#include "platform/core/Object.h"

namespace ox {

class OXMappingRandomAccessCollection : public Object, public OXRandomAccessCollection {
    OX_CLASS(OXMappingRandomAccessCollection, Object)
    struct Token {};

public:
    using Ref = std::shared_ptr<OXMappingRandomAccessCollection>;
    // Underlying element to presented element. Promised present: an absent
    // answer is logged by the nullability check and read as the null marker.
    using ForwardMap = std::function<std::optional<Value>(const Value&)>;
    // Presented element to underlying element, absent when there is none.
    using ReverseMap = std::function<std::optional<Value>(const Value&)>;

    // Both maps are required (parameter assertion "forwardMap && reverseMap").
    static Ref make(Value collection, ForwardMap forwardMap, ReverseMap reverseMap);
    OXMappingRandomAccessCollection(Token, Value collection, ForwardMap forwardMap, ReverseMap reverseMap);

    std::size_t count() const override;
    Value objectAtIndex(std::size_t index) const override;
    std::size_t indexOfObject(const Value& object) const override;
    std::optional<Value> firstObject() const override;
    std::optional<Value> lastObject() const override;
    // A new mapping view over a copy of the collection, with the same maps.
    Value copy() const override;
    std::size_t countByEnumerating(OXFastEnumerationState& state, Value* buffer, std::size_t count) override;

    const Value& collection() const { return collection_; }
    const ForwardMap& forwardMap() const { return forwardMap_; }
    const ReverseMap& reverseMap() const { return reverseMap_; }
    const OXFastEnumerator::Ref& fastEnumerator() const { return fastEnumerator_; }

private:
    Value presented(const Value& element) const;

    Value collection_;
    ForwardMap forwardMap_;
    ReverseMap reverseMap_;
    OXFastEnumerator::Ref fastEnumerator_;
};

}  // namespace ox
