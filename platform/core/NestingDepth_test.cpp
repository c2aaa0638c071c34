/*
 * Tests the nesting-depth and expansion checks against property lists built in memory: nestedXML
 * writes XML text, binaryList encodes arrays of two-byte references into a binary list with a
 * 32-byte trailer, and chain links n arrays in a line. The XML cases cover self-closing elements,
 * siblings, comments, CDATA and whitespace inside tags. The binary cases cover the choice of top
 * object, shared objects, cycles, the expansion count against each list's exact node total, and
 * truncated or inconsistent lists, which both checks must answer with false.
 */
#include "platform/core/NestingDepth.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/PropertyListBomb.h"

namespace ox {
namespace {

// Opens `depth` elements and then closes them, so the innermost element sits at exactly `depth`;
// the element name is pasted in as given.
std::string nestedXML(std::size_t depth, std::string_view element = "array") {
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) s += "<" + std::string(element) + ">";
    for (std::size_t i = 0; i < depth; ++i) s += "</" + std::string(element) + ">";
    return s + "</plist>";
}

TEST(NestingDepth, XMLCountsArraysAndDictionariesOnly) {
    EXPECT_FALSE(xmlPropertyListNestsDeeperThan(nestedXML(5), 5));
    EXPECT_TRUE(xmlPropertyListNestsDeeperThan(nestedXML(6), 5));
    EXPECT_TRUE(xmlPropertyListNestsDeeperThan(nestedXML(6, "dict"), 5));
    EXPECT_TRUE(xmlPropertyListNestsDeeperThan(nestedXML(40000), kMaximumNestingDepth));

    struct Case {
        const char* xml;
        bool deeper;  // than 2
    } cases[] = {
        {"<plist><dict><key>a</key><array><string>x</string></array></dict></plist>", false},
        {"<plist><array><array><array/></array></array></plist>", false},  // <array/> holds nothing
        {"<plist><array><array><array></array></array></array></plist>", true},
        {"<plist><array></array><array></array><array></array></plist>", false},  // siblings
        {"<plist><array><!-- <array><array> --><array></array></array></plist>", false},
        {"<plist><array><string><![CDATA[<array><array>]]></string></array></plist>", false},
        {"<plist><array ><dict\n><arrayx></arrayx><array\t></array></dict></array></plist>", true},
    };
    // Each case is checked at limit 2, so three nested open elements give true; the last case
    // counts array, dict and array (3) but not arrayx.
    for (const Case& c : cases) EXPECT_EQ(xmlPropertyListNestsDeeperThan(c.xml, 2), c.deeper) << c.xml;
}

// A binary list from objects given as lists of references.
std::vector<std::uint8_t> binaryList(const std::vector<std::vector<std::uint16_t>>& objects, std::uint16_t top = 0) {
    // Starts with the eight-byte bplist00 header; every object written after it is an array of the
    // given references.
    std::vector<std::uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    for (const auto& refs : objects) {
        // Records each object's byte offset for the offset table that follows all objects.
        offsets.push_back(static_cast<std::uint32_t>(b.size()));
        // A count under 15 fits in the low four bits of the marker byte; longer arrays use 0xAF
        // followed by a separate two-byte count, so at most 65535 references.
        if (refs.size() < 15) {
            b.push_back(static_cast<std::uint8_t>(0xA0 | refs.size()));
        } else {
            b.push_back(0xAF);
            b.push_back(0x11);  // a two-byte count
            b.push_back(static_cast<std::uint8_t>(refs.size() >> 8));
            b.push_back(static_cast<std::uint8_t>(refs.size()));
        }
        // Each reference is written big-endian in two bytes, matching the reference size set in
        // the trailer.
        for (std::uint16_t r : refs) {
            b.push_back(static_cast<std::uint8_t>(r >> 8));
            b.push_back(static_cast<std::uint8_t>(r));
        }
    }
    // The offset table starts right after the last object, and its position goes in the trailer.
    std::uint64_t table = b.size();
    for (std::uint32_t o : offsets)
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(o >> (8 * k)));
    // Bytes 6 and 7 give the offset and reference sizes; three big-endian 64-bit fields at 8, 16
    // and 24 hold the object count, the top object and the offset table's position.
    std::uint8_t trailer[32] = {};
    trailer[6] = 4;  // offset size
    trailer[7] = 2;  // reference size
    // Writes v big-endian into the eight trailer bytes starting at `at`.
    auto put = [&](int at, std::uint64_t v) {
        for (int k = 7; k >= 0; --k) trailer[at + 7 - k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put(8, objects.size());
    put(16, top);
    put(24, table);
    b.insert(b.end(), trailer, trailer + 32);
    return b;
}

// Object i refers only to i+1 and the last is empty, so from object 0 the depth is n and the
// expansion is n nodes.
std::vector<std::vector<std::uint16_t>> chain(std::size_t n) {
    std::vector<std::vector<std::uint16_t>> objects(n);
    for (std::size_t i = 0; i + 1 < n; ++i) objects[i] = {static_cast<std::uint16_t>(i + 1)};
    return objects;
}

TEST(NestingDepth, BinaryFollowsReferencesFromTheTopObject) {
    EXPECT_FALSE(binaryPropertyListNestsDeeperThan(binaryList(chain(5)), 5));
    EXPECT_TRUE(binaryPropertyListNestsDeeperThan(binaryList(chain(6)), 5));
    EXPECT_TRUE(binaryPropertyListNestsDeeperThan(binaryList(chain(40000)), kMaximumNestingDepth));
    // Measured from the top object, not from object 0.
    EXPECT_FALSE(binaryPropertyListNestsDeeperThan(binaryList(chain(6), 1), 5));

    // Shared objects are measured once but count on every path: 0 -> {1, 2},
    // 1 -> 2, 2 -> 3 has depth 4 whichever path reaches 2 first.
    std::vector<std::vector<std::uint16_t>> diamond = {{2, 1}, {2}, {3}, {}};
    EXPECT_FALSE(binaryPropertyListNestsDeeperThan(binaryList(diamond), 4));
    EXPECT_TRUE(binaryPropertyListNestsDeeperThan(binaryList(diamond), 3));

    // One array holding 19 leaves: more than 14 references makes binaryList use the long count
    // form, while the depth stays 2.
    std::vector<std::vector<std::uint16_t>> wide(20);
    for (std::uint16_t i = 1; i < 20; ++i) wide[0].push_back(i);
    EXPECT_FALSE(binaryPropertyListNestsDeeperThan(binaryList(wide), 2));

    EXPECT_TRUE(binaryPropertyListNestsDeeperThan(binaryList({{1}, {0}}), 100)) << "a cycle";
    EXPECT_TRUE(binaryPropertyListNestsDeeperThan(binaryList({{0}}), 100)) << "an array holding itself";
}

// Every reference is a copy once libplist has read the list.
TEST(NestingDepth, BinaryExpansionCountsEveryReference) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> list;
        std::uint64_t nodes;  // what libplist would build
    };
    // Object 0 holds a thousand references to the empty object 1: depth 2, but 1 + 1000 nodes once
    // expanded.
    std::vector<std::vector<std::uint16_t>> sharedLeaf(2);
    sharedLeaf[0].assign(1000, 1);
    // The diamond expands to 6: object 0, the copy of 2 and 3 under it, and object 1 with its own
    // copy of 2 and 3.
    const Case cases[] = {
        {"a chain", binaryList(chain(5)), 5},
        {"a diamond", binaryList({{2, 1}, {2}, {3}, {}}), 6},
        {"one leaf shared a thousand times", binaryList(sharedLeaf), 1001},
        {"the bomb", testing::propertyListBomb(3, 10), 1 + 1 + 1 + 10 + 100 + 1000},
    };
    // Each list expands to exactly c.nodes, so that limit passes and one less fails.
    for (const Case& c : cases) {
        EXPECT_FALSE(binaryPropertyListExpandsBeyond(c.list, c.nodes)) << c.name;
        EXPECT_TRUE(binaryPropertyListExpandsBeyond(c.list, c.nodes - 1)) << c.name;
    }
    const std::vector<std::uint8_t> bomb = testing::propertyListBomb();
    EXPECT_LT(bomb.size(), 700u);
    // Under 700 bytes, four per byte comes to at most 2800, so the limit here is the 2^18 floor.
    EXPECT_TRUE(binaryPropertyListExpandsBeyond(bomb, propertyListExpansionLimit(bomb.size())));
    EXPECT_FALSE(binaryPropertyListNestsDeeperThan(bomb, kMaximumNestingDepth)) << "shallow: only the count stops it";
    EXPECT_TRUE(binaryPropertyListExpandsBeyond(binaryList({{1}, {0}}), 1000)) << "a cycle never ends";
    // The first 40 bytes lack the trailer, so the list's structure cannot be followed.
    EXPECT_FALSE(binaryPropertyListExpandsBeyond(std::span(bomb.data(), 40), 1)) << "malformed: left to the parser";
}

TEST(NestingDepth, BinaryLeavesMalformedListsToTheParser) {
    // The cuts drop the last trailer byte, keep only 40 bytes, or keep none; each must give false
    // rather than a depth.
    std::vector<std::uint8_t> b = binaryList(chain(40000));
    for (std::size_t cut : {b.size() - 1, std::size_t{40}, std::size_t{0}}) {
        EXPECT_FALSE(binaryPropertyListNestsDeeperThan(std::span(b.data(), cut), 10)) << cut;
    }
    std::vector<std::uint8_t> badTop = binaryList(chain(3));
    // Index size-9 is the low byte of the trailer's top-object field, so the top becomes 200 in a
    // list of 3 objects.
    badTop[badTop.size() - 9] = 200;  // top object past the count
    EXPECT_FALSE(binaryPropertyListNestsDeeperThan(badTop, 1));
}

}  // namespace
}  // namespace ox
