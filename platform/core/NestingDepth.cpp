/*
 * Checks raw property-list bytes, before they are parsed, for containers nested too deep or
 * references that would expand into too many nodes. XML text is scanned construct by construct,
 * and a count of open array and dict elements is kept. Binary lists are walked from the top object
 * through the offset table with an explicit stack. The walk records, for each object, the
 * container height below it and the number of nodes it expands to, so a shared object is measured
 * only once. Malformed input yields false, or an empty shape, in either form.
 */
#include "platform/core/NestingDepth.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace ox {

namespace {

bool startsWithAt(std::string_view s, std::size_t at, std::string_view prefix) {
    return s.compare(at, prefix.size(), prefix) == 0;
}

// Whether the tag name at `at` is exactly `name` (followed by '>', '/' or space).
bool tagNameIs(std::string_view s, std::size_t at, std::string_view name) {
    if (!startsWithAt(s, at, name)) return false;
    std::size_t end = at + name.size();
    // A name that runs to the end of the input counts as a match.
    if (end >= s.size()) return true;
    char c = s[end];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::uint64_t readBigEndian(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | b[at + i];
    return v;
}

}  // namespace

bool xmlPropertyListNestsDeeperThan(std::string_view s, std::size_t limit) {
    std::size_t depth = 0;
    // Each pass starts at a '<' and jumps past the end of that construct, so a '<' inside a
    // comment, CDATA or processing instruction is never taken as a tag.
    for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
        std::string_view close = ">";
        if (startsWithAt(s, i, "<!--")) close = "-->";
        else if (startsWithAt(s, i, "<![CDATA[")) close = "]]>";
        else if (startsWithAt(s, i, "<?")) close = "?>";
        std::size_t end = s.find(close, i + 1);
        if (end == std::string_view::npos) return false;  // malformed: the parser says so
        if (close == ">") {
            bool closing = i + 1 < s.size() && s[i + 1] == '/';
            std::size_t name = i + (closing ? 2 : 1);
            // Only array and dict change the depth. A self-closing element ends in '/' before its
            // '>' and opens nothing. Example with limit 1: in <dict><array>, the array raises
            // depth to 2 and the function returns true.
            if (tagNameIs(s, name, "array") || tagNameIs(s, name, "dict")) {
                if (closing) {
                    // A stray closing tag at depth 0 is ignored, so the unsigned depth cannot
                    // wrap.
                    if (depth > 0) --depth;
                } else if (s[end - 1] != '/' && ++depth > limit) {
                    return true;
                }
            }
        }
        i = end + close.size();
    }
    return false;
}

namespace {

// What libplist would build from a binary list: whether its containers nest
// deeper than `depthLimit` (or refer to themselves), and how many nodes it
// makes, as every reference becomes a copy of the object referred to.
struct BinaryShape {
    bool tooDeep = false;
    std::uint64_t expanded = 0;  // saturates at expansionLimit + 1
};

BinaryShape measureBinaryPropertyList(std::span<const std::uint8_t> b, std::size_t limit, std::uint64_t expansionLimit) {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (b.size() < kHeader + kTrailer) return {};
    const std::size_t t = b.size() - kTrailer;
    // Trailer fields of the binary format: byte 6 is the width of offset-table entries, byte 7 the
    // width of object references, then come the object count, the top object's index and the
    // table's position, each 8 bytes.
    const std::size_t offsetSize = b[t + 6], refSize = b[t + 7];
    std::uint64_t count = readBigEndian(b, t + 8, 8);
    const std::uint64_t top = readBigEndian(b, t + 16, 8);
    const std::uint64_t table = readBigEndian(b, t + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table >= t) return {};
    // With count bounded by the table's room before the trailer, every table entry read by index
    // stays within the bytes, and the per-object vectors below grow in step with the input.
    if (count > (t - table) / offsetSize) return {};
    if (top >= count) return {};

    // The references held by object `index` (arrays, sets, dictionaries' keys
    // and values), as a range of `refSize`-wide numbers; empty for the rest.
    struct Refs {
        bool container = false;
        std::size_t start = 0, count = 0;
    };
    auto refsOf = [&](std::uint64_t index) -> Refs {
        std::uint64_t at = readBigEndian(b, table + index * offsetSize, offsetSize);
        if (at < kHeader || at >= t) return {};
        int kind = b[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return {};
        std::uint64_t n = b[at] & 0x0F;
        std::size_t start = at + 1;
        // A low nibble of 0xF means the count follows as an integer object whose width is 2 raised
        // to its low nibble; for example, a marker of 0x11 gives a 2-byte count.
        if (n == 0x0F) {
            if (start >= t || (b[start] >> 4) != 0x1) return {};
            std::size_t width = std::size_t{1} << (b[start] & 0x0F);
            if (width > 8 || start + 1 + width > t) return {};
            n = readBigEndian(b, start + 1, width);
            start += 1 + width;
        }
        // A dictionary holds n key references followed by n value references, so its reference
        // count is doubled.
        if (kind == 0xD) {
            if (n > (t - start) / 2) return {};
            n *= 2;
        }
        if (n > (t - start) / refSize) return {};
        return {true, start, static_cast<std::size_t>(n)};
    };

    // Depth-first with an explicit stack; each object is measured once.
    enum : std::uint8_t { kNew, kOpen, kDone };
    std::vector<std::uint8_t> state(count, kNew);
    std::vector<std::uint32_t> height(count, 0);  // containers from this object down
    std::vector<std::uint64_t> expanded(count, 0);  // nodes from this object down, every reference counted
    struct Frame {
        std::uint64_t index;
        Refs refs;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::uint64_t index) {
        state[index] = kOpen;
        stack.push_back({index, refsOf(index), 0});
    };
    enter(top);
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Only containers push children, so every frame below the top is a container and the stack
        // size is the container depth. Example: with limit 2, a third nested array gives size 3
        // and the list is too deep.
        if (f.refs.container && stack.size() > limit) return {true, 0};
        if (f.next < f.refs.count) {
            std::uint64_t child = readBigEndian(b, f.refs.start + f.next * refSize, refSize);
            ++f.next;
            if (child >= count) continue;
            if (state[child] == kOpen) return {true, 0};  // a cycle never ends
            if (state[child] == kNew) {
                enter(child);
            } else if (height[child] + stack.size() > limit) {
                return {true, 0};
            }
            continue;
        }
        std::uint32_t h = 0;
        std::uint64_t nodes = 1;
        for (std::size_t k = 0; k < f.refs.count; ++k) {
            std::uint64_t child = readBigEndian(b, f.refs.start + k * refSize, refSize);
            if (child >= count) continue;
            if (height[child] > h) h = height[child];
            // Each reference adds the child's full expansion, so an object referred to twice
            // counts twice. The sum stops at expansionLimit + 1, which is enough to show that the
            // limit was passed.
            nodes = std::min(nodes + expanded[child], expansionLimit + 1);
        }
        height[f.index] = h + (f.refs.container ? 1 : 0);
        expanded[f.index] = nodes;
        state[f.index] = kDone;
        stack.pop_back();
    }
    return {false, expanded[top]};
}

}  // namespace

bool binaryPropertyListNestsDeeperThan(std::span<const std::uint8_t> b, std::size_t limit) {
    return measureBinaryPropertyList(b, limit, std::uint64_t{1} << 62).tooDeep;
}

bool binaryPropertyListExpandsBeyond(std::span<const std::uint8_t> b, std::uint64_t limit) {
    // Depth is unbounded here, so tooDeep can only come from a cycle, which would expand without
    // end and so counts as beyond the limit.
    const BinaryShape shape = measureBinaryPropertyList(b, std::numeric_limits<std::size_t>::max(), limit);
    return shape.tooDeep || shape.expanded > limit;
}

std::uint64_t propertyListExpansionLimit(std::size_t bytes) {
    // The allowance grows with the input's size but never falls below kMaximumExpandedObjects.
    return std::max<std::uint64_t>(kMaximumExpandedObjects, kExpandedObjectsPerByte * std::uint64_t{bytes});
}

}  // namespace ox
