/*
 * Each case checks the writer against libplist's own reader: it writes a tree or builder, parses
 * the bytes back with plist_from_bin, and compares both as XML from plist_to_xml. The cases cover
 * every node kind at each marker and width boundary, lists large enough to need 4-byte references
 * and offsets, interning across growth of the slot table, and the refusal of text that is not
 * UTF-8.
 */
#include "platform/archive/internal/BinaryPropertyListWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace ox::internal {
namespace {

// Owns one libplist tree and frees it at scope exit; copying is deleted so the tree is freed once.
struct Tree {
    plist_t p;
    explicit Tree(plist_t p) : p(p) {}
    ~Tree() { plist_free(p); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// A null XML result compares as an empty string.
std::string xmlOf(plist_t p) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(p, &xml, &length);
    std::string text(xml ? xml : "", xml ? length : 0);
    std::free(xml);
    return text;
}

// What libplist's reader makes of our bytes, as XML beside the tree written.
void expectReadBackAlike(plist_t tree) {
    std::string problem;
    std::optional<Bytes> bytes = writeBinaryPropertyList(tree, &problem);
    ASSERT_TRUE(bytes) << problem;
    plist_t read = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes->data()), static_cast<std::uint32_t>(bytes->size()), &read);
    ASSERT_NE(read, nullptr);
    Tree owned(read);
    // Equal XML shows that each kind and value came back as it went in.
    EXPECT_EQ(xmlOf(read), xmlOf(tree));
}

TEST(BinaryPropertyListWriter, LibplistReadsBackEveryKindAndWidth) {
    Tree root(plist_new_dict());
    plist_t texts = plist_new_array();
    // Empty, short, exactly 15 (extended count) and 300 bytes (2-byte count), plus non-ASCII text
    // that takes the 16-bit unit path.
    for (const std::string& s : {std::string(), std::string("ascii"), std::string(15, 'x'), std::string(300, 'y'),
                                 std::string("caf\xc3\xa9 \xe2\x82\xac"), std::string("\xf0\x9f\x90\xa6 bird")})
        plist_array_append_item(texts, plist_new_string(s.c_str()));
    plist_dict_set_item(root.p, "texts", texts);
    plist_t numbers = plist_new_array();
    // Crosses each integer width: 255/256 moves from 1 to 2 bytes, 65536 to 4 and 2^32 to 8, while
    // negative values always take 8.
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{255}, std::uint64_t{256}, std::uint64_t{65536},
                            std::uint64_t{1} << 32, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                            static_cast<std::uint64_t>(std::int64_t{-1}), static_cast<std::uint64_t>(std::int64_t{-300})})
        plist_array_append_item(numbers, plist_new_uint(v));
    for (double d : {0.0, -1.5, 1e300, 0.1}) plist_array_append_item(numbers, plist_new_real(d));
    plist_array_append_item(numbers, plist_new_bool(1));
    plist_array_append_item(numbers, plist_new_bool(0));
    plist_array_append_item(numbers, plist_new_date(123456789, 500000));
    plist_dict_set_item(root.p, "numbers", numbers);
    plist_t data = plist_new_array();
    // Lengths 0 and 14 fit the nibble; 15 and 70,000 need the extended count, the latter as a
    // 4-byte integer.
    for (std::size_t n : {0, 14, 15, 70000}) {
        const std::string bytes(n, '\x9c');
        plist_array_append_item(data, plist_new_data(bytes.data(), bytes.size()));
    }
    plist_dict_set_item(root.p, "data", data);
    plist_t uids = plist_new_array();
    // 0 and 255 take one byte, 256 two, and 70000 and 0xFFFFFFFF four.
    for (std::uint64_t v : {0u, 255u, 256u, 70000u, 0xFFFFFFFFu}) plist_array_append_item(uids, plist_new_uid(v));
    plist_dict_set_item(root.p, "uids", uids);
    // Over 15 entries the count follows the marker; repeated values are stored once.
    plist_t wide = plist_new_dict();
    // Twenty keys force the extended dictionary count, and the twenty equal values become one
    // node.
    for (int i = 0; i < 20; ++i) plist_dict_set_item(wide, ("k" + std::to_string(i)).c_str(), plist_new_string("same"));
    plist_dict_set_item(root.p, "wide", wide);
    expectReadBackAlike(root.p);
}

TEST(BinaryPropertyListWriter, ManyObjectsNeedWiderReferencesAndOffsets) {
    // Over 65,535 distinct objects: references and offsets of four bytes.
    Tree root(plist_new_array());
    // 70,000 strings plus the array exceed 65,535 objects, and the offset table also starts beyond
    // 65,535 bytes.
    for (int i = 0; i < 70000; ++i) plist_array_append_item(root.p, plist_new_string(std::to_string(i).c_str()));
    expectReadBackAlike(root.p);
}

TEST(BinaryPropertyListWriter, BuiltListsReadBackAsTheirTree) {
    // Past the builder's first table of equal values, with values repeated.
    PropertyListBuilder list;
    Tree expected(plist_new_array());
    std::vector<PropertyListBuilder::Ref> items;
    // n cycles through 1200 values, so the integers, reals and "t" strings alone give about 3,600
    // interned nodes. That forces several doublings past 1024 slots, and the repeats from i = 1200
    // on must still find their nodes after each rehash.
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t n = static_cast<std::uint64_t>(i % 1200);
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "n", plist_new_uint(n));
        plist_dict_set_item(d, "r", plist_new_real(static_cast<double>(n) / 4));
        plist_dict_set_item(d, "u", plist_new_uid(n));
        plist_dict_set_item(d, "t", plist_new_string(("t" + std::to_string(n)).c_str()));
        plist_dict_set_item(d, "b", plist_new_bool(n % 2));
        plist_array_append_item(expected.p, d);
        const PropertyListBuilder::Ref pairs[] = {
            list.text("n"), list.integer(n), list.text("r"), list.real(static_cast<double>(n) / 4),
            list.text("u"), list.uid(n),     list.text("t"), list.text("t" + std::to_string(n)),
            list.text("b"), list.boolean(n % 2)};
        items.push_back(list.dictionary(pairs));
    }
    // Equal scalars share a ref; the same bits under another kind, such as an integer against a
    // UID or an integer 0 against a real 0.0, get separate nodes.
    EXPECT_EQ(list.integer(7), list.integer(7));
    EXPECT_NE(list.integer(7), list.uid(7));
    EXPECT_NE(list.integer(0), list.real(0));
    std::string problem;
    std::optional<Bytes> bytes = list.write(list.array(items), &problem);
    ASSERT_TRUE(bytes) << problem;
    plist_t read = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes->data()), static_cast<std::uint32_t>(bytes->size()), &read);
    ASSERT_NE(read, nullptr);
    Tree owned(read);
    EXPECT_EQ(xmlOf(read), xmlOf(expected.p));
}

TEST(BinaryPropertyListWriter, RefusesTextThatIsNotUTF8) {
    // Every input has a byte at or above 0x80, so appendText tries to decode it, and the failed
    // decode becomes the reported problem.
    for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        Tree root(plist_new_array());
        plist_array_append_item(root.p, plist_new_string(bad));
        std::string problem;
        EXPECT_FALSE(writeBinaryPropertyList(root.p, &problem)) << bad;
        EXPECT_EQ(problem, "text that is not UTF-8 cannot be written");
    }
}

}  // namespace
}  // namespace ox::internal
