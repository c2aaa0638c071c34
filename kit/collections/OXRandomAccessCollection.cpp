/*
 * Implements the free random-access functions over values that hold either an ox::Array or an
 * object implementing OXRandomAccessCollection. Each function checks for an array first and
 * answers directly, then falls back to the object's virtual method, and raises the
 * invalid-argument exception for anything else.
 */
#include "kit/collections/OXRandomAccessCollection.h"

#include <string>

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace ox {

namespace {
// Null for a non-object value or an object that does not implement the interface; the caller then
// tries no further option.
const OXRandomAccessCollection* asCollection(const Value& v) {
    if (v.kind() != Value::Kind::Object) return nullptr;
    return dynamic_cast<const OXRandomAccessCollection*>(v.object().get());
}

[[noreturn]] void raiseNotACollection(const Value& v) {
    throw Exception(std::string(NSInvalidArgumentException),
                    stringWithFormat("*** %@ is not a random-access collection", v));
}
}  // namespace

bool isRandomAccessCollection(const Value& collection) {
    // Classifies without throwing, unlike the functions below.
    return collection.array() != nullptr || asCollection(collection) != nullptr;
}

std::size_t randomAccessCount(const Value& collection) {
    if (const Array* a = collection.array()) return a->size();
    if (const auto* c = asCollection(collection)) return c->count();
    raiseNotACollection(collection);
}

Value randomAccessObjectAtIndex(const Value& collection, std::size_t index) {
    if (const Array* a = collection.array()) {
        // The message depends on whether the array is empty. For example, index 5 of a 3-element
        // array reports bounds [0 .. 2], while an empty array has no valid upper bound to print.
        if (index >= a->size()) {
            throw Exception(std::string(NSRangeException),
                            a->empty() ? stringWithFormat("*** index %lu beyond bounds for empty array",
                                                          static_cast<unsigned long>(index))
                                       : stringWithFormat("*** index %lu beyond bounds [0 .. %lu]",
                                                          static_cast<unsigned long>(index),
                                                          static_cast<unsigned long>(a->size() - 1)));
        }
        return (*a)[index];
    }
    if (const auto* c = asCollection(collection)) return c->objectAtIndex(index);
    raiseNotACollection(collection);
}

std::size_t randomAccessIndexOfObject(const Value& collection, const Value& object) {
    if (const Array* a = collection.array()) {
        // A linear scan by equality, so the first match wins; with {1,2,1}, searching for 1 gives
        // 0.
        for (std::size_t i = 0; i < a->size(); ++i)
            if ((*a)[i] == object) return i;
        return OXNotFound;
    }
    if (const auto* c = asCollection(collection)) return c->indexOfObject(object);
    raiseNotACollection(collection);
}

std::optional<Value> randomAccessFirstObject(const Value& collection) {
    if (const Array* a = collection.array()) return a->empty() ? std::nullopt : std::optional<Value>(a->front());
    if (const auto* c = asCollection(collection)) return c->firstObject();
    raiseNotACollection(collection);
}

std::optional<Value> randomAccessLastObject(const Value& collection) {
    if (const Array* a = collection.array()) return a->empty() ? std::nullopt : std::optional<Value>(a->back());
    if (const auto* c = asCollection(collection)) return c->lastObject();
    raiseNotACollection(collection);
}

Value randomAccessCopy(const Value& collection) {
    // The same value is returned rather than a new array.
    if (collection.array()) return collection;
    if (const auto* c = asCollection(collection)) return c->copy();
    raiseNotACollection(collection);
}

}  // namespace ox
