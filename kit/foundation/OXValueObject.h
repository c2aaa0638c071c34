#pragma once
// Base class of immutable records whose identity is their content. A subclass
// only declares its stored properties (OX_REGISTER_CLASS with c.property or
// c.storedProperty); equality, hash and description are derived from them, in
// declaration order, so equal records are interchangeable as dictionary keys and
// set members and print readably in logs.
//
//   class OXPoint : public ox::OXValueObject {
//       OX_CLASS(OXPoint, ox::OXValueObject)
//   public:
//       OXPoint(double x, double y) : x_(x), y_(y) {}
//   private:
//       double x_, y_;
//       friend void ox_describe_OXPoint(ox::ClassBuilder<OXPoint>&);
//   };
//   OX_REGISTER_CLASS(OXPoint, c) {
//       c.storedProperty("x", [](const OXPoint& p) { return p.x(); });
//       c.storedProperty("y", [](const OXPoint& p) { return p.y(); });
//   }
//   // "<OXPoint: 0x…, x: 1, y: 2>"
//
// Only the properties that the object's own class declares count: inherited
// ones and computed ones (c.computed) do not. A weak property is a mistake in
// the declaration: the first equality, hash or description of such a class
// raises the assertion exception, and so does every later one.
//
// Threading: value objects are immutable; any thread. The per-class property
// list is computed once under one process-wide lock.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/Object.h"

namespace ox {

class OXValueObject : public Object {
    OX_CLASS(OXValueObject, Object)
public:
    // The same object, or an instance of this object's class (or a subclass)
    // whose values of this class's properties are all equal.
    bool isEqual(const Object& other) const override;
    // The 64-bit MurmurHash2-style combination of the properties' hashes, in order.
    std::size_t hash() const override;
    // "<Class: 0x…, key: value, …>"
    std::string description() const override;
};

// The stored properties a class itself declares, in declaration order; cached
// per class for the life of the process.
const std::vector<const PropertyInfo*>& OXPropertyKeys(const Class& c);

// One combining step of the hash (exposed for tests and for hand-written forms).
constexpr std::size_t OXHashCombine(std::size_t h, std::size_t k) {
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    std::uint64_t x = k;
    x *= m;
    x ^= x >> 47;
    x *= m;
    std::uint64_t y = h;
    y ^= x;
    y = y * m + 0xe6546b64ULL;
    return static_cast<std::size_t>(y);
}

}  // namespace ox
