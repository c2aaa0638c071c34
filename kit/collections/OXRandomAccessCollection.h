#pragma once
// The kit's random-access collection interface: counted, indexed, searchable
// and walkable in batches. Arrays satisfy it as they are (an ox::Value
// holding an ox::Array); the kit's views implement it as objects. The free
// functions below accept either, so views nest over arrays and over each
// other.
//
//   ox::Value numbers = ox::Array{1, 2, 3};
//   ox::randomAccessCount(numbers);                 // 3
//   ox::randomAccessIndexOfObject(numbers, 3);      // 2
//   ox::randomAccessIndexOfObject(numbers, 9);      // ox::OXNotFound
//
// Threading: reading is safe from any thread as long as nobody changes the
// collection; implementations say more where they can.

#include <cstddef>
#include <optional>

#include "kit/collections/OXFastEnumeration.h"
#include "kit/collections/OXNotFound.h"
#include "platform/core/Value.h"

namespace ox {

class OXRandomAccessCollection : public OXFastEnumeration {
public:
    virtual std::size_t count() const = 0;
    // An index at or past count raises the range exception.
    virtual Value objectAtIndex(std::size_t index) const = 0;
    Value operator[](std::size_t index) const { return objectAtIndex(index); }
    // The first equal element's index, or OXNotFound.
    virtual std::size_t indexOfObject(const Value& object) const = 0;
    bool containsObject(const Value& object) const { return indexOfObject(object) != OXNotFound; }
    virtual std::optional<Value> firstObject() const = 0;
    virtual std::optional<Value> lastObject() const = 0;
    // A value holding an independent copy.
    virtual Value copy() const = 0;
};

// The interface over arrays and implementing objects alike. A value that is
// neither raises the invalid-argument exception.
bool isRandomAccessCollection(const Value& collection);
std::size_t randomAccessCount(const Value& collection);
Value randomAccessObjectAtIndex(const Value& collection, std::size_t index);
std::size_t randomAccessIndexOfObject(const Value& collection, const Value& object);
std::optional<Value> randomAccessFirstObject(const Value& collection);
std::optional<Value> randomAccessLastObject(const Value& collection);
// Arrays are immutable, so an array's copy is the array itself.
Value randomAccessCopy(const Value& collection);

}  // namespace ox
