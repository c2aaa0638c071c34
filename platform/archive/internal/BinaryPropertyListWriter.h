#pragma once
// Writes property lists in the binary format ("bplist00") with work linear in
// their size: libplist's own writer slows down quadratically with the number
// of objects, which large keyed archives reach. A PropertyListBuilder keeps the
// list flat (one table of nodes, one byte arena for text and data, one list of
// members), so that building and writing a large archive makes no allocation
// per object. Equal text, data, numbers, truth values, dates and references
// are one node; arrays and dictionaries each get their own. Nodes are built
// bottom-up: an array or dictionary after its members. Text that is not UTF-8
// is refused when written, with the reason in *problem.
//
//   ox::internal::PropertyListBuilder list;
//   auto key = list.text("name");
//   auto value = list.text("value");
//   const ox::internal::PropertyListBuilder::Ref pair[] = {key, value};
//   std::string problem;
//   std::optional<ox::Bytes> bytes = list.write(list.dictionary(pair), &problem);
//
// writeBinaryPropertyList writes a libplist tree the same way.
//
// Threading: one builder per thread; writing only reads it.

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace ox::internal {

class PropertyListBuilder {
public:
    using Ref = std::uint64_t;

    Ref text(std::string_view s);
    Ref data(std::string_view bytes);
    Ref boolean(bool b);
    // Negative integers as their two's complement.
    Ref integer(std::uint64_t v);
    Ref real(double d);
    Ref date(double sinceReferenceDate);
    Ref uid(std::uint64_t v);
    Ref array(std::span<const Ref> items);
    // Keys (text nodes) and values alternate: key, value, key, value...
    Ref dictionary(std::span<const Ref> keysAndValues);

    std::optional<Bytes> write(Ref root, std::string* problem) const;

private:
    enum class Kind : std::uint8_t { Text, Data, Boolean, Integer, Real, Date, UID, Array, Dictionary };
    // Text and data: arena bytes [a, a + b); arrays and dictionaries:
    // members [a, a + b) (a dictionary's keys, then its values); others: the bits in a.
    struct Node {
        std::uint64_t a;
        std::uint64_t b;
        Kind kind;
    };

    Ref intern(Kind kind, std::uint64_t bits, std::string_view bytes);
    std::uint64_t hashOf(Kind kind, std::uint64_t bits, std::string_view bytes) const;
    static bool textual(Kind kind) { return kind == Kind::Text || kind == Kind::Data; }
    std::string_view bytesOf(const Node& n) const {
        return textual(n.kind) ? std::string_view(arena_).substr(n.a, n.b) : std::string_view();
    }
    void grow();

    std::vector<Node> nodes_;
    std::string arena_;
    std::vector<Ref> members_;
    // Open addressing over the scalar nodes: node + 1 in each used slot.
    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(1024, 0);
    std::size_t interned_ = 0;
    // References name objects of one list, so most fit a table by value.
    static constexpr std::uint64_t kDirectUIDs = std::uint64_t{1} << 24;
    std::vector<Ref> uids_;
};

std::optional<Bytes> writeBinaryPropertyList(plist_t root, std::string* problem);

}  // namespace ox::internal
