/*
 * Presents an underlying random-access collection through a forward map, so count, indexing, first
 * and last, and fast enumeration all show mapped elements. indexOfObject maps the object back with
 * the reverse map, then searches the underlying collection. make checks that both maps are present
 * before building a view. The constructor prepares one enumerator that maps elements the same way
 * as presented. copy copies the underlying collection and keeps both maps.
 */
#include "kit/collections/OXMappingRandomAccessCollection.h"

#include <utility>

#include "kit/logging/OXNullability.h"
#include "platform/core/Exception.h"

namespace ox {

OXMappingRandomAccessCollection::Ref OXMappingRandomAccessCollection::make(Value collection, ForwardMap forwardMap,
                                                                           ReverseMap reverseMap) {
    // Both maps are required, and a missing one raises a parameter assertion.
    if (!(forwardMap && reverseMap))
        raiseParameterAssertion("forwardMap && reverseMap", __func__, "OXMappingRandomAccessCollection", __LINE__, "");
    return std::make_shared<OXMappingRandomAccessCollection>(Token{}, std::move(collection), std::move(forwardMap),
                                                             std::move(reverseMap));
}

OXMappingRandomAccessCollection::OXMappingRandomAccessCollection(Token, Value collection, ForwardMap forwardMap,
                                                                 ReverseMap reverseMap)
    : collection_(std::move(collection)), forwardMap_(std::move(forwardMap)), reverseMap_(std::move(reverseMap)) {
    // The enumerator holds the map, not the view, so the two do not keep each other alive.
    fastEnumerator_ = OXFastEnumerator::make(collection_)->map([forward = forwardMap_](const Value& element) {
        std::optional<Value> mapped = forward(element);
        // An absent forward result is passed to ox_checkNonnull. If that returns, an empty Value
        // is used in its place.
        ox_checkNonnull(mapped);
        return mapped ? std::move(*mapped) : Value();
    });
}

Value OXMappingRandomAccessCollection::presented(const Value& element) const {
    std::optional<Value> mapped = forwardMap_(element);
    ox_checkNonnull(mapped);
    return mapped ? std::move(*mapped) : Value();
}

std::size_t OXMappingRandomAccessCollection::count() const { return randomAccessCount(collection_); }

Value OXMappingRandomAccessCollection::objectAtIndex(std::size_t index) const {
    return presented(randomAccessObjectAtIndex(collection_, index));
}

std::size_t OXMappingRandomAccessCollection::indexOfObject(const Value& object) const {
    std::optional<Value> underlying = reverseMap_(object);
    // If the reverse map answers absent, the object has no underlying match, so OXNotFound is
    // returned without a search.
    if (!underlying) return OXNotFound;
    return randomAccessIndexOfObject(collection_, *underlying);
}

std::optional<Value> OXMappingRandomAccessCollection::firstObject() const {
    // An empty view gives nullopt instead of asking for index 0.
    if (count() == 0) return std::nullopt;
    return objectAtIndex(0);
}

std::optional<Value> OXMappingRandomAccessCollection::lastObject() const {
    const std::size_t n = count();
    if (n == 0) return std::nullopt;
    return objectAtIndex(n - 1);
}

Value OXMappingRandomAccessCollection::copy() const {
    // The copy shares the same maps but wraps a copy of the underlying collection.
    return Value(make(randomAccessCopy(collection_), forwardMap_, reverseMap_));
}

std::size_t OXMappingRandomAccessCollection::countByEnumerating(OXFastEnumerationState& state, Value* buffer,
                                                                std::size_t count) {
    return fastEnumerator_->countByEnumerating(state, buffer, count);
}

OX_REGISTER_CLASS(OXMappingRandomAccessCollection, c) {}

}  // namespace ox
