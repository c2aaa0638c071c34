/*
 * Implements a concatenated view over an array of random-access collections without copying them.
 * objectAtIndex subtracts each collection's count from the index until the index falls inside one.
 * indexOfObject adds up the counts of collections passed, and first/last take the first non-empty
 * collection from the front or the back. Enumeration goes to a flattening enumerator built once in
 * the constructor.
 */
#include "kit/collections/OXCompoundRandomAccessCollection.h"

#include <string>
#include <utility>

#include "kit/collections/OXFunctional.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

// Token is private, so make is the only way to construct; callers get a shared_ptr.
OXCompoundRandomAccessCollection::Ref OXCompoundRandomAccessCollection::make(Array collections) {
    return std::make_shared<OXCompoundRandomAccessCollection>(Token{}, std::move(collections));
}

// The enumerator is built from collections_, which is declared before fastEnumerator_ and so is
// initialized first.
OXCompoundRandomAccessCollection::OXCompoundRandomAccessCollection(Token, Array collections)
    : collections_(std::move(collections)), fastEnumerator_(OXFastEnumerator::make(collections_)->flatten()) {}

// Recomputed on every call by summing each collection's count.
std::size_t OXCompoundRandomAccessCollection::count() const {
    std::size_t total = 0;
    for (const Value& c : collections()) total += randomAccessCount(c);
    return total;
}

// Example with collections [1,2], [] and [3], index 2: the first has n=2, so offset becomes 0; the
// empty one leaves it 0; the third has 0<1 and returns 3.
Value OXCompoundRandomAccessCollection::objectAtIndex(std::size_t index) const {
    std::size_t offset = index;
    for (const Value& c : collections()) {
        const std::size_t n = randomAccessCount(c);
        if (offset < n) return randomAccessObjectAtIndex(c, offset);
        offset -= n;
    }
    // Reached when index is at or past the total count.
    throw Exception(std::string(NSRangeException),
                    stringWithFormat("index %lu is out of bounds", static_cast<unsigned long>(index)));
}

// Returns the first match in collection order. Finding 3 in the example: offsets 0, 2, 2, so the
// result is 2+0=2.
std::size_t OXCompoundRandomAccessCollection::indexOfObject(const Value& object) const {
    std::size_t offset = 0;
    for (const Value& c : collections()) {
        const std::size_t i = randomAccessIndexOfObject(c, object);
        if (i != OXNotFound) return offset + i;
        offset += randomAccessCount(c);
    }
    return OXNotFound;
}

// Empty collections give no first object and are skipped.
std::optional<Value> OXCompoundRandomAccessCollection::firstObject() const {
    for (const Value& c : collections())
        if (auto first = randomAccessFirstObject(c)) return first;
    return std::nullopt;
}

std::optional<Value> OXCompoundRandomAccessCollection::lastObject() const {
    for (auto it = collections().rbegin(); it != collections().rend(); ++it)
        if (auto last = randomAccessLastObject(*it)) return last;
    return std::nullopt;
}

// Each collection is copied with randomAccessCopy, and the copies are wrapped in a new compound
// view.
Value OXCompoundRandomAccessCollection::copy() const {
    return Value(make(ox_map(collections(), randomAccessCopy)));
}

// Every walk shares fastEnumerator_ and the position it keeps.
std::size_t OXCompoundRandomAccessCollection::countByEnumerating(OXFastEnumerationState& state, Value* buffer,
                                                                 std::size_t count) {
    return fastEnumerator_->countByEnumerating(state, buffer, count);
}

OX_REGISTER_CLASS(OXCompoundRandomAccessCollection, c) {}

}  // namespace ox
