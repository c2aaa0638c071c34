/*
 * Turns property lists into binary ("bplist00") bytes from a flat PropertyListBuilder, either
 * built directly or copied from a libplist tree. Scalars pass through intern, which finds an equal
 * node already stored through an open-addressing table over slots_, or appends a new one; UIDs
 * below kDirectUIDs use the direct table uids_ instead. Arrays and dictionaries are always
 * appended, with their member refs copied into members_. write walks nodes_ in build order, so
 * each node's index is its object number, then appends the offset table and the 32-byte trailer.
 * writeBinaryPropertyList copies a libplist tree depth-first, members before their container, and
 * writes the top node as root.
 */
#include "platform/archive/internal/BinaryPropertyListWriter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/archive/internal/UTF8.h"

namespace ox::internal {

namespace {

// Bytes needed for an unsigned value: 1, 2, 4 or 8.
std::size_t widthFor(std::uint64_t v) {
    // Example: 300 needs 2 bytes and 0x100000000 needs 8; no 3-byte width is ever chosen.
    return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8;
}

void appendBigEndian(Bytes& out, std::uint64_t v, std::size_t width) {
    // Emits the low `width` bytes, most significant first: v = 0x1234 with width 2 gives 0x12 then
    // 0x34.
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void appendInteger(Bytes& out, std::uint64_t v) {
    // Values with the top bit set are negative 64-bit integers: eight bytes.
    const std::size_t width = v >> 63 ? 8 : widthFor(v);
    // The low nibble is log2 of the width: width 1 gives 0x10, width 8 gives 0x13.
    out.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
    appendBigEndian(out, v, width);
}
// A marker with a count: in its low nibble, or 0xF and an integer after it.
void appendMarker(Bytes& out, std::uint8_t high, std::uint64_t count) {
    // Counts 0 to 14 fit in the nibble; 0xF signals a following integer, so a 20-entry dictionary
    // becomes 0xDF, 0x10, 0x14.
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(high | count));
        return;
    }
    out.push_back(static_cast<std::uint8_t>(high | 0x0F));
    appendInteger(out, count);
}

// ASCII-only text is stored as a byte string with its byte count. Any other text is decoded into
// 16-bit units and stored with its unit count, each unit as two big-endian bytes. The caller's
// buffer is reused so that repeated text needs no fresh allocation.
bool appendText(Bytes& out, std::string_view s, std::vector<std::uint16_t>& units) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        appendMarker(out, 0x50, s.size());
        out.insert(out.end(), s.begin(), s.end());
        return true;
    }
    units.clear();
    // Decoding happens before any marker is appended, so on failure nothing of this node reaches
    // out.
    if (!decodeUTF8(s, &units)) return false;
    appendMarker(out, 0x60, units.size());
    for (std::uint16_t u : units) appendBigEndian(out, u, 2);
    return true;
}

// Numbers often differ only in their high bits (doubles) or low bits
// (counts): every bit must reach the low bits that pick the slot.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

}  // namespace

// Text and data hash their bytes, and other kinds hash their bits. Adding a multiple of the kind
// makes equal bits of different kinds, such as integer 7 and UID 7, usually land in different
// slots; equality itself is still settled by the kind check in intern.
std::uint64_t PropertyListBuilder::hashOf(Kind kind, std::uint64_t bits, std::string_view bytes) const {
    const std::uint64_t h = textual(kind) ? std::hash<std::string_view>{}(bytes) : bits;
    return mix(h + 0x9e3779b97f4a7c15ULL * (static_cast<std::uint64_t>(kind) + 1));
}

// The table doubles from 1024, so its size stays a power of two and `& mask` acts as modulo. Every
// used slot must be rehashed because a node's position depends on the mask.
void PropertyListBuilder::grow() {
    std::vector<std::uint64_t> slots(slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::uint64_t used : slots_) {
        if (!used) continue;
        const Node& n = nodes_[used - 1];
        std::size_t i = hashOf(n.kind, n.a, bytesOf(n)) & mask;
        while (slots[i]) i = (i + 1) & mask;
        slots[i] = used;
    }
    slots_ = std::move(slots);
}

PropertyListBuilder::Ref PropertyListBuilder::intern(Kind kind, std::uint64_t bits, std::string_view bytes) {
    // Keeps the table at most half full, so a probe always meets an empty slot. With 1024 slots
    // the 512th value still fits, and the 513th doubles the table first.
    if (2 * (interned_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hashOf(kind, bits, bytes) & mask;
    for (; slots_[i]; i = (i + 1) & mask) {
        const Node& n = nodes_[slots_[i] - 1];
        // A match needs the same kind and identical bytes or bits, so real 0.0 and -0.0 stay two
        // nodes. The stored slot value is node + 1, so subtracting one gives the existing node.
        if (n.kind == kind && (textual(kind) ? bytesOf(n) == bytes : n.a == bits)) return slots_[i] - 1;
    }
    if (textual(kind)) {
        // Text and data keep only an arena offset and a length; their bytes are appended once, to
        // the arena.
        nodes_.push_back(Node{arena_.size(), bytes.size(), kind});
        arena_.append(bytes);
    } else {
        nodes_.push_back(Node{bits, 0, kind});
    }
    // Stores node + 1 so that 0 keeps meaning an empty slot.
    slots_[i] = nodes_.size();
    ++interned_;
    return nodes_.size() - 1;
}

PropertyListBuilder::Ref PropertyListBuilder::text(std::string_view s) { return intern(Kind::Text, 0, s); }
PropertyListBuilder::Ref PropertyListBuilder::data(std::string_view bytes) { return intern(Kind::Data, 0, bytes); }
PropertyListBuilder::Ref PropertyListBuilder::boolean(bool b) { return intern(Kind::Boolean, b ? 1 : 0, {}); }
PropertyListBuilder::Ref PropertyListBuilder::integer(std::uint64_t v) { return intern(Kind::Integer, v, {}); }
PropertyListBuilder::Ref PropertyListBuilder::real(double d) {
    return intern(Kind::Real, std::bit_cast<std::uint64_t>(d), {});
}
PropertyListBuilder::Ref PropertyListBuilder::date(double sinceReferenceDate) {
    return intern(Kind::Date, std::bit_cast<std::uint64_t>(sinceReferenceDate), {});
}
PropertyListBuilder::Ref PropertyListBuilder::uid(std::uint64_t v) {
    // Large UIDs share the hashed table. Smaller ones are indexed by value in uids_, which is not
    // counted in interned_ and does not fill slots_.
    if (v >= kDirectUIDs) return intern(Kind::UID, v, {});
    constexpr Ref kNone = ~Ref{0};
    // Grows to at least twice the current size, so a rising run of UIDs costs amortised constant
    // time.
    if (v >= uids_.size()) uids_.resize(std::max<std::size_t>(v + 1, 2 * uids_.size()), kNone);
    if (uids_[v] == kNone) {
        nodes_.push_back(Node{v, 0, Kind::UID});
        uids_[v] = nodes_.size() - 1;
    }
    return uids_[v];
}

PropertyListBuilder::Ref PropertyListBuilder::array(std::span<const Ref> items) {
    // Equal arrays are never merged: each call appends a new node and its own copy of the member
    // refs.
    nodes_.push_back(Node{members_.size(), items.size(), Kind::Array});
    members_.insert(members_.end(), items.begin(), items.end());
    return nodes_.size() - 1;
}

PropertyListBuilder::Ref PropertyListBuilder::dictionary(std::span<const Ref> keysAndValues) {
    // An odd trailing element has no value and is dropped.
    const std::size_t pairs = keysAndValues.size() / 2;
    // b counts keys plus values, so the member range covers both halves; write halves it for the
    // marker's count.
    nodes_.push_back(Node{members_.size(), 2 * pairs, Kind::Dictionary});
    for (std::size_t i = 0; i < pairs; ++i) members_.push_back(keysAndValues[2 * i]);
    for (std::size_t i = 0; i < pairs; ++i) members_.push_back(keysAndValues[2 * i + 1]);
    return nodes_.size() - 1;
}

std::optional<Bytes> PropertyListBuilder::write(Ref root, std::string* problem) const {
    auto fail = [&](std::string reason) -> std::optional<Bytes> {
        if (problem) *problem = std::move(reason);
        return std::nullopt;
    };
    // Also catches an empty builder, which has no node to name as root.
    if (root >= nodes_.size()) return fail("no property list to write");
    // Every node is written, in the order built: the object numbers are the nodes'.
    const std::size_t refWidth = widthFor(nodes_.size());
    Bytes out;
    out.reserve(8 + arena_.size() + nodes_.size() * 4 + members_.size() * refWidth + 64);
    out.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
    std::vector<std::uint64_t> offsets;
    offsets.reserve(nodes_.size());
    std::vector<std::uint16_t> units;
    for (const Node& n : nodes_) {
        // Offsets are recorded in node order, so offset i belongs to object number i.
        offsets.push_back(out.size());
        switch (n.kind) {
            case Kind::Text:
                if (!appendText(out, bytesOf(n), units)) return fail("text that is not UTF-8 cannot be written");
                break;
            case Kind::Data: {
                const std::string_view d = bytesOf(n);
                appendMarker(out, 0x40, d.size());
                out.insert(out.end(), d.begin(), d.end());
                break;
            }
            // True is 0x09 and false is 0x08.
            case Kind::Boolean: out.push_back(n.a ? 0x09 : 0x08); break;
            case Kind::Integer: appendInteger(out, n.a); break;
            case Kind::Real:
            case Kind::Date:
                // 0x23 is an 8-byte real and 0x33 a date; both carry the double's raw bits,
                // big-endian.
                out.push_back(n.kind == Kind::Real ? 0x23 : 0x33);
                appendBigEndian(out, n.a, 8);
                break;
            case Kind::UID: {
                const std::size_t width = widthFor(n.a);
                // The nibble holds the byte count minus one: widths 1, 2, 4 and 8 give 0x80, 0x81,
                // 0x83 and 0x87.
                out.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
                appendBigEndian(out, n.a, width);
                break;
            }
            case Kind::Array:
            case Kind::Dictionary:
                // A dictionary's count is its number of pairs, while an array's is its item count;
                // the member refs follow at the shared reference width.
                appendMarker(out, n.kind == Kind::Dictionary ? 0xD0 : 0xA0, n.kind == Kind::Dictionary ? n.b / 2 : n.b);
                for (std::uint64_t i = n.a; i < n.a + n.b; ++i) appendBigEndian(out, members_[i], refWidth);
                break;
        }
    }
    const std::uint64_t table = out.size();
    // Every offset lies below the table's own position, so sizing the width from that position
    // covers them all.
    const std::size_t offsetWidth = widthFor(table);
    for (std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetWidth);
    // The trailer is six zero bytes, the two widths, then the object count, the root's object
    // number and the offset table's position, as 8-byte fields.
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<std::uint8_t>(offsetWidth));
    out.push_back(static_cast<std::uint8_t>(refWidth));
    appendBigEndian(out, nodes_.size(), 8);
    appendBigEndian(out, root, 8);
    appendBigEndian(out, table, 8);
    return out;
}

namespace {

// Copies depth-first, so each container's members are built before it. Once failed is set, loops
// stop early and the returned refs are placeholders that are never written.
struct TreeCopier {
    PropertyListBuilder& list;
    std::string* problem;
    bool failed = false;

    PropertyListBuilder::Ref copy(plist_t n) {
        switch (plist_get_node_type(n)) {
            case PLIST_ARRAY: {
                std::vector<PropertyListBuilder::Ref> items;
                items.reserve(plist_array_get_size(n));
                plist_array_iter it = nullptr;
                plist_array_new_iter(n, &it);
                for (plist_t item = nullptr; !failed;) {
                    plist_array_next_item(n, it, &item);
                    if (!item) break;
                    items.push_back(copy(item));
                }
                std::free(it);
                return list.array(items);
            }
            case PLIST_DICT: {
                std::vector<PropertyListBuilder::Ref> pairs;
                plist_dict_iter it = nullptr;
                plist_dict_new_iter(n, &it);
                while (!failed) {
                    char* k = nullptr;
                    plist_t v = nullptr;
                    plist_dict_next_item(n, it, &k, &v);
                    // A null key marks the end of the dictionary; the key is interned and copied
                    // into the arena before its string is freed.
                    if (!k) break;
                    pairs.push_back(list.text(k));
                    std::free(k);
                    pairs.push_back(copy(v));
                }
                std::free(it);
                return list.dictionary(pairs);
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* s = plist_get_string_ptr(n, &length);
                // A null string pointer counts as empty text, and the same holds for data.
                return list.text(std::string_view(s ? s : "", s ? length : 0));
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* d = plist_get_data_ptr(n, &length);
                return list.data(std::string_view(d ? d : "", d ? length : 0));
            }
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(n, &b);
                return list.boolean(b != 0);
            }
            case PLIST_UINT: {
                std::uint64_t v = 0;
                plist_get_uint_val(n, &v);
                return list.integer(v);
            }
            case PLIST_UID: {
                std::uint64_t v = 0;
                plist_get_uid_val(n, &v);
                return list.uid(v);
            }
            case PLIST_REAL: {
                double d = 0;
                plist_get_real_val(n, &d);
                return list.real(d);
            }
            case PLIST_DATE: {
                std::int32_t seconds = 0, micros = 0;
                plist_get_date_val(n, &seconds, &micros);
                // Seconds plus microseconds as a fraction: 123456789 and 500000 give 123456789.5.
                return list.date(seconds + micros / 1e6);
            }
            // Any other node kind stops the copy; the 0 returned is never used because the caller
            // checks failed.
            default:
                failed = true;
                if (problem) *problem = "a property-list node of a kind the binary format lacks";
                return 0;
        }
    }
};

}  // namespace

// Any problem from the copy or from write is left in *problem; a failed copy discards the partial
// builder without writing.
std::optional<Bytes> writeBinaryPropertyList(plist_t root, std::string* problem) {
    if (!root) {
        if (problem) *problem = "no property list to write";
        return std::nullopt;
    }
    PropertyListBuilder list;
    TreeCopier copier{list, problem};
    const PropertyListBuilder::Ref top = copier.copy(root);
    if (copier.failed) return std::nullopt;
    return list.write(top, problem);
}

}  // namespace ox::internal
