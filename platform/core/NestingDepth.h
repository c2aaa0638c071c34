#pragma once
// How deep documents from outside may nest: property lists, string tables,
// JSON texts and keyed archives all stop at the same depth, well below what
// the recursive code that turns them into Values (and libplist's own parser and
// destructor) can take on a thread's stack. A top-level array or dictionary is
// depth 1.
//
// The two scanners measure property-list bytes before libplist sees them, as
// libplist itself recurses without a limit.
//
// Threading: any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ox {

inline constexpr std::size_t kMaximumNestingDepth = 512;

// True when an XML property list's <array> and <dict> elements nest deeper
// than `limit`. Comments, CDATA sections and processing instructions are skipped.
bool xmlPropertyListNestsDeeperThan(std::string_view xml, std::size_t limit);

// True when a binary property list's arrays, sets and dictionaries nest deeper
// than `limit` from its top object, or refer to themselves. A list whose
// structure cannot be followed is left for its parser to refuse (false).
bool binaryPropertyListNestsDeeperThan(std::span<const std::uint8_t> bytes, std::size_t limit);

// A binary list's objects may refer to one shared object many times, and
// libplist (and every conversion after it) makes a copy per reference: a few
// hundred bytes can stand for billions of nodes. Readers refuse a list whose
// expanded node count passes propertyListExpansionLimit(its size): 2^18
// nodes, or 4 per byte of the list when that is more. An honest list expands
// to at most one node per reference it holds (a reference takes a byte or
// more), so only lists that share arrays or dictionaries come near the limit;
// at the limit a list costs a few tens of megabytes once read.
inline constexpr std::uint64_t kMaximumExpandedObjects = std::uint64_t{1} << 18;
inline constexpr std::uint64_t kExpandedObjectsPerByte = 4;
std::uint64_t propertyListExpansionLimit(std::size_t bytes);

// True when libplist would build more than `limit` nodes from a binary list,
// counting each reference as a copy of what it refers to (or when the list
// refers to itself). Measured without expanding. False for a list whose
// structure cannot be followed (its parser refuses it).
bool binaryPropertyListExpandsBeyond(std::span<const std::uint8_t> bytes, std::uint64_t limit);

}  // namespace ox
