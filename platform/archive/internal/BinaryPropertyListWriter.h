#pragma once
// Writes a property-list tree in the binary format ("bplist00"), in time
// linear in the tree: libplist's own writer slows down quadratically with the
// number of objects, which large keyed archives reach. Equal text, numbers,
// truth values, dates, data and references are stored once; arrays and
// dictionaries each get their own object. Text that is not UTF-8, or a node of
// a kind the format lacks, is refused with the reason in *problem.
//
// Appending to a libplist array copies its index every 128 items, so long
// arrays are better kept by the caller: each key of `spliced` is then an empty
// array node in the tree that is written as holding the nodes, or the
// references (UIDs), mapped to it.
//
//   std::string problem;
//   std::optional<ox::Bytes> bytes = ox::internal::writeBinaryPropertyList(root, &problem);
//
// Threading: any thread, one tree per call; the tree is only read.

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/Value.h"

namespace ox::internal {

struct SplicedArrays {
    std::unordered_map<plist_t, std::vector<plist_t>> nodes;
    std::unordered_map<plist_t, std::vector<std::uint64_t>> references;
};

std::optional<Bytes> writeBinaryPropertyList(plist_t root, std::string* problem,
                                             const SplicedArrays* spliced = nullptr);

}  // namespace ox::internal
