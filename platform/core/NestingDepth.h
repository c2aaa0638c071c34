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

}  // namespace ox
