#pragma once
// Several random-access collections presented as one concatenated collection,
// without copying them. Indexing and searching go collection by collection;
// walks go through one flattening enumerator built at creation.
//
//   auto all = ox::OXCompoundRandomAccessCollection::make({ox::Array{1, 2}, ox::Array{}, ox::Array{3}});
//   all->count();            // 3
//   all->objectAtIndex(2);   // 3
//   for (const ox::Value& v : ox::ox_fastEnumerate(all)) use(v);
//
// Threading: reads from any thread while the collections stay unchanged; one
// walk at a time across all threads (the flattening enumerator keeps its
// place in itself).

#include <cstddef>
#include <memory>
#include <optional>

#include "kit/collections/OXFastEnumerator.h"
#include "kit/collections/OXRandomAccessCollection.h"
#include "platform/core/Object.h"

namespace ox {

class OXCompoundRandomAccessCollection : public Object, public OXRandomAccessCollection {
    OX_CLASS(OXCompoundRandomAccessCollection, Object)
    struct Token {};

public:
    using Ref = std::shared_ptr<OXCompoundRandomAccessCollection>;

    // The collections: arrays or random-access objects, in order.
    static Ref make(Array collections);
    OXCompoundRandomAccessCollection(Token, Array collections);

    std::size_t count() const override;
    // An index at or past count raises the range exception "index %lu is out of bounds".
    Value objectAtIndex(std::size_t index) const override;
    std::size_t indexOfObject(const Value& object) const override;
    std::optional<Value> firstObject() const override;
    std::optional<Value> lastObject() const override;
    // A new compound view over copies of the collections.
    Value copy() const override;
    std::size_t countByEnumerating(OXFastEnumerationState& state, Value* buffer, std::size_t count) override;

    const Array& collections() const { return *collections_.array(); }
    const OXFastEnumerator::Ref& fastEnumerator() const { return fastEnumerator_; }

private:
    Value collections_;  // shares the given array
    OXFastEnumerator::Ref fastEnumerator_;
};

}  // namespace ox
