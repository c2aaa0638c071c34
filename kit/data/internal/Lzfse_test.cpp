/*
 * Checks the LZFSE codec against reference streams and against its own round trips. Reference
 * vectors are .lzfse/.bin pairs listed in MANIFEST.tsv, which gives their sizes and how many
 * blocks of each kind they hold. blocksOf walks the block framing from header fields, and
 * kindCounts turns that walk into the per-kind map the manifest rows are compared with. textLike,
 * randomBytes and mixed build deterministic inputs from a seed, and expectWellFormedV2Blocks uses
 * v2Frequencies to inspect the bvx2 headers the encoder writes. Malformed-input tests rewrite
 * header fields in place with put32, setF and addF, and the stream tests require the stream
 * wrappers to give the same bytes as the whole-buffer functions.
 */
#include "kit/data/internal/Lzfse.h"
#include "kit/data/internal/StreamPieces_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <sstream>

namespace ox::detail {
namespace {

// Each vector is a NAME.lzfse and NAME.bin pair next to MANIFEST.tsv; the root directory comes
// from the OX_TESTDATA_DIR build definition.
const std::string kDir = std::string(OX_TESTDATA_DIR) + "/lzfse/";
// 4 GiB is far above any output these tests produce, so with this limit only malformed input can
// make a decode fail.
constexpr size_t kNoLimit = size_t(1) << 32;

// A missing vector ends the test with a failure instead of letting it index an
// empty buffer.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read reference vector " + path);
    // The default-constructed iterator is end-of-stream, so this reads the whole file as bytes.
    return {std::istreambuf_iterator<char>(f), {}};
}

// One manifest row: plain and compressed sizes in bytes, and the block count per kind of the
// reference stream, e.g. {"bvx$": 1, "bvx2": 3}.
struct Vector {
    std::string name;
    size_t plainSize;
    size_t compressedSize;
    std::map<std::string, int> blocks;  // kind -> count
};

// Skips blank lines and lines starting with '#'; the first remaining line is the column header.
// Each row is read whitespace-separated as name, plain size, compressed size, two hash columns
// that are read and dropped, and a kinds list such as "bvx2:3,bvx$:1".
std::vector<Vector> manifest() {
    std::ifstream f(kDir + "MANIFEST.tsv");
    if (!f) throw std::runtime_error("cannot read " + kDir + "MANIFEST.tsv");
    std::vector<Vector> out;
    std::string line;
    bool header = true;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (header) {
            header = false;
            continue;
        }
        std::istringstream row(line);
        Vector v;
        std::string sha1, sha2, kinds;
        row >> v.name >> v.plainSize >> v.compressedSize >> sha1 >> sha2 >> kinds;
        std::istringstream ks(kinds);
        std::string item;
        while (std::getline(ks, item, ',')) {
            const auto colon = item.find(':');
            // Each item is split at its colon, so "bvx2:3" stores 3 under "bvx2". For an item
            // without a colon, find returns npos, substr(npos + 1) is the whole item, and
            // std::stoi throws.
            v.blocks[item.substr(0, colon)] = std::stoi(item.substr(colon + 1));
        }
        out.push_back(v);
    }
    return out;
}

// Reads a field in host byte order; memcpy has no alignment requirement. There is no bounds check,
// so callers must stay within s.
uint32_t u32(const std::vector<uint8_t>& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
uint64_t u64(const std::vector<uint8_t>& s, size_t at) {
    uint64_t v;
    std::memcpy(&v, s.data() + at, 8);
    return v;
}
// Overwrites a field in place, so a mutation leaves the rest of the stream as it was.
void put32(std::vector<uint8_t>& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
void put64(std::vector<uint8_t>& s, size_t at, uint64_t v) { std::memcpy(s.data() + at, &v, 8); }

struct Block {
    std::string kind;
    size_t offset;
    size_t size;  // whole block, header included
};

// Walks the block framing only; a malformed frame fails the test.
std::vector<Block> blocksOf(const std::vector<uint8_t>& s) {
    std::vector<Block> out;
    size_t at = 0;
    for (;;) {
        // Not even a 4-byte magic fits in what is left, so the stream has no end block.
        if (at + 4 > s.size()) {
            ADD_FAILURE() << "stream ends without bvx$";
            return out;
        }
        const std::string kind(reinterpret_cast<const char*>(s.data() + at), 4);
        size_t size = 4;
        // Whole-block size per kind: a stored block is 8 header bytes plus the length at offset 4,
        // bvxn is 12 plus the payload size at offset 8, bvx1 is 772 fixed bytes plus the two
        // lengths at offsets 20 and 24, and bvx$ is its 4 magic bytes.
        if (kind == "bvx-") size = 8 + u32(s, at + 4);
        else if (kind == "bvxn") size = 12 + u32(s, at + 8);
        else if (kind == "bvx1") size = 772 + u32(s, at + 20) + u32(s, at + 24);
        else if (kind == "bvx2") {
            // Three 64-bit words at offsets 8, 16 and 24 hold bit fields. The block size is the
            // header size (low 32 bits of the third word), plus the literal payload size (bits
            // 20..39 of the first word), plus the L/M/D payload size (bits 40..59 of the second
            // word).
            const uint64_t f0 = u64(s, at + 8), f1 = u64(s, at + 16), f2 = u64(s, at + 24);
            size = uint32_t(f2) + ((f0 >> 20) & 0xFFFFF) + ((f1 >> 40) & 0xFFFFF);
        } else if (kind != "bvx$") {
            ADD_FAILURE() << "unknown block at " << at;
            return out;
        }
        out.push_back({kind, at, size});
        // The end block is recorded before returning, so kind counts include "bvx$".
        if (kind == "bvx$") return out;
        // Blocks are contiguous, so the next magic follows right after this block.
        at += size;
    }
}

// A stream with two bvx2 blocks gives {"bvx$": 1, "bvx2": 2}, the same shape as a manifest row's
// blocks.
std::map<std::string, int> kindCounts(const std::vector<uint8_t>& s) {
    std::map<std::string, int> counts;
    for (const Block& b : blocksOf(s)) ++counts[b.kind];
    return counts;
}

// Deterministic inputs: text made of a small vocabulary, random bytes, runs,
// and a mix of all three with repeats at long distances.
std::vector<uint8_t> textLike(size_t n, uint32_t seed) {
    // Whole words are appended until at least n bytes exist. The longest word is 7 bytes, so
    // reserving n + 16 covers the overshoot, and resize(n) cuts the last word. The same seed
    // always gives the same text.
    static const char* words[] = {"the ",   "quick ",  "brown ", "fox ",      "jumps ",  "over ",  "lazy ",
                                  "dog ",   "lorem ",  "ipsum ", "dolor ",    "sit ",    "amet, ", "data ",
                                  "block ", "stream ", "bits. ", "\n",        "state ",  "table ", "value "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    // Each byte keeps the low 8 bits of a 32-bit draw.
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

std::vector<uint8_t> mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(n);
    while (out.size() < n) {
        // Pieces are 1..40000 bytes. Of the five branches, text, random bytes and a run take one
        // each, and the repeat branch (default) takes the other two.
        const size_t piece = 1 + rng() % 40000;
        switch (rng() % 5) {
            case 0: {
                auto t = textLike(piece, rng());
                out.insert(out.end(), t.begin(), t.end());
                break;
            }
            case 1: {
                auto r = randomBytes(piece, rng());
                out.insert(out.end(), r.begin(), r.end());
                break;
            }
            case 2:
                // A run: piece copies of one random byte value.
                out.insert(out.end(), piece, uint8_t(rng()));
                break;
            default: {
                // Repeat earlier output from up to ~300 KiB back: some copies
                // are in reach of the codec's window, some just out of it.
                if (out.size() < 16) break;
                // back lies in 1..min(size, 300000). A back shorter than the piece makes the copy
                // read bytes it has just pushed, which gives a periodic repeat; for example, back
                // 3 repeats the last three bytes over and over.
                const size_t back = 1 + rng() % std::min<size_t>(out.size(), 300000);
                const size_t from = out.size() - back;
                for (size_t i = 0; i < piece && out.size() < n; ++i) out.push_back(out[from + i]);
                break;
            }
        }
    }
    // Text, random and run pieces may overshoot n; the resize trims them.
    out.resize(n);
    return out;
}

// --- Reference streams ------------------------------------------------------

TEST(LzfseDecode, EveryReferenceStreamDecodesToItsPlainBytes) {
    const auto vectors = manifest();
    // A floor on the vector count, so a truncated manifest fails here instead of passing with few
    // cases.
    ASSERT_GE(vectors.size(), 16u);
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        const auto packed = readFile(kDir + v.name + ".lzfse");
        const auto plain = readFile(kDir + v.name + ".bin");
        // Sizes and kind counts are checked against the manifest before decoding, so a mismatched
        // file fails here and not as a decode difference.
        ASSERT_EQ(packed.size(), v.compressedSize);
        ASSERT_EQ(plain.size(), v.plainSize);
        EXPECT_EQ(kindCounts(packed), v.blocks);
        std::string error;
        const auto decoded = lzfseDecode(packed, kNoLimit, &error);
        ASSERT_TRUE(decoded.has_value()) << error;
        EXPECT_TRUE(*decoded == plain);
    }
}

TEST(LzfseDecode, StopsAtEndBlockAndIgnoresWhatFollows) {
    auto packed = readFile(kDir + "sentence.lzfse");
    const auto plain = readFile(kDir + "sentence.bin");
    // Appends a stored-block header claiming 0xFFFFFFFF bytes, plus three stray bytes, after bvx$.
    // Decoding succeeds only if nothing past the end block is read as a block.
    packed.insert(packed.end(), {'b', 'v', 'x', '-', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    const auto decoded = lzfseDecode(packed, kNoLimit);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == plain);
}

TEST(LzfseDecode, OutputLimitIsEnforcedExactly) {
    const auto packed = readFile(kDir + "text_524288.lzfse");
    std::string error;
    // The stream decodes to 524288 bytes. A limit one lower must fail with an error mentioning the
    // limit, and a limit equal to the size must pass, so the limit is inclusive.
    EXPECT_FALSE(lzfseDecode(packed, 524287, &error).has_value());
    EXPECT_THAT(error, ::testing::HasSubstr("limit"));
    const auto decoded = lzfseDecode(packed, 524288, &error);
    ASSERT_TRUE(decoded.has_value()) << error;
    EXPECT_EQ(decoded->size(), 524288u);
}

// --- Encoder ------------------------------------------------------------------

// Block kinds match what the reference encoder picks for each input size. The
// hand-made vectors have no encoder counterpart. random_100k is the one
// deliberate difference: coding it would expand it, and we then store it as the
// reference's one-shot encoder does when its output must fit n + 12 bytes
// (its command-line tool retries with a bigger buffer and keeps the bvx2 form).
TEST(LzfseEncode, WritesTheBlockKindsOfTheReferenceEncoder) {
    for (const Vector& v : manifest()) {
        if (v.name == "empty_eos_only" || v.name == "text_20k_v1" || v.name == "concat_kinds") continue;
        SCOPED_TRACE(v.name);
        const auto plain = readFile(kDir + v.name + ".bin");
        const auto packed = lzfseEncode(plain);
        std::map<std::string, int> expected = v.blocks;
        if (v.name == "random_100k") expected = {{"bvx-", 1}, {"bvx$", 1}};
        auto got = kindCounts(packed);
        // Block counts of bvx2 depend on the match finder; the kinds must agree.
        if (got.count("bvx2") && expected.count("bvx2")) {
            // The bvx2 count may differ by up to 1 plus a quarter of the reference's count; for
            // example, 8 reference blocks allow 5 to 11. The count is then overwritten, so the map
            // comparison checks only the other counts and which kinds appear.
            EXPECT_NEAR(got["bvx2"], expected["bvx2"], 1 + expected["bvx2"] / 4);
            got["bvx2"] = expected["bvx2"];
        }
        EXPECT_EQ(got, expected);
        // Compression ratio stays close to the reference stream's.
        if (expected.count("bvx2")) {
            // The output must stay under 105% of the reference size, e.g. below 105000 bytes for a
            // 100000-byte reference stream; integer division rounds the bound down.
            EXPECT_LT(packed.size(), v.compressedSize * 21 / 20);
        }
    }
}

TEST(LzfseEncode, SizeThresholdsPickTheBlockKind) {
    struct Case {
        size_t size;
        const char* kind;
    };
    // LZVN's end marker alone is 8 bytes, so a few bytes never shrink under it.
    for (const Case& c : {Case{0, "bvx-"}, Case{1, "bvx-"}, Case{7, "bvx-"}, Case{8, "bvx-"}, Case{16, "bvxn"},
                          Case{4095, "bvxn"}, Case{4096, "bvx2"}}) {
        SCOPED_TRACE(c.size);
        // All-'a' input, so the block kind here depends on the size alone; exactly one data block
        // followed by the end block is expected.
        std::vector<uint8_t> in(c.size, 'a');
        const auto blocks = blocksOf(lzfseEncode(in));
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].kind, c.kind);
        EXPECT_EQ(blocks[1].kind, "bvx$");
    }
    // Incompressible input below the LZVN threshold is stored.
    EXPECT_EQ(blocksOf(lzfseEncode(randomBytes(3000, 5)))[0].kind, "bvx-");
}

TEST(LzfseEncode, LzvnRoundTripsEveryMatchShape) {
    // Inputs under 4096 bytes go through LZVN; these place matches so that
    // each of its distance forms and long-match continuations is needed.
    auto noise = [](size_t n, uint32_t seed) { return randomBytes(n, seed); };
    // 1700 random bytes first give every later copy history to point at, and the noise placed
    // between copies cannot match anything.
    std::vector<uint8_t> in = noise(1700, 31);
    // Appends length bytes starting distance back. When distance is less than length, as in
    // copy(1, 40), it reads bytes it has just appended, so the result repeats with a period of
    // distance.
    auto copy = [&](size_t distance, size_t length) {
        const size_t from = in.size() - distance;
        for (size_t i = 0; i < length; ++i) in.push_back(in[from + i]);
    };
    auto append = [&](const std::vector<uint8_t>& v) { in.insert(in.end(), v.begin(), v.end()); };
    copy(1650, 20);   // medium distance, short
    append(noise(5, 32));
    copy(1690, 60);   // medium distance, too long for the medium form
    append(noise(2, 33));
    copy(100, 9);     // small distance with literals in front
    append(noise(3, 34));
    copy(100 + 3, 7);  // ...
    copy(300, 400);   // small distance, long continuation
    append(noise(1, 35));
    copy(1, 40);      // run
    append(noise(20, 36));
    copy(420, 5);
    append(noise(2, 37));
    copy(422, 5);     // same distance again after literals
    copy(5, 280);     // continuation longer than one long-match piece
    ASSERT_LT(in.size(), 4096u);
    const auto packed = lzfseEncode(in);
    ASSERT_EQ(blocksOf(packed)[0].kind, "bvxn");
    // The limit is exactly the input size, so any surplus output would fail the decode.
    const auto back = lzfseDecode(packed, in.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == in);
}

// Reads the frequency tables of a bvx2 header the way a decoder must.
std::vector<uint32_t> v2Frequencies(const std::vector<uint8_t>& s, size_t at, size_t headerSize, size_t* bitsLeft) {
    std::vector<uint32_t> freq;
    uint64_t bitPos = 0;
    const uint64_t total = (headerSize - 32) * 8;
    // Bits are taken least significant first from the bytes after the 32-byte fixed part of the
    // header; total is the number of bits those bytes hold.
    auto bit = [&](uint64_t i) -> uint32_t { return (s[at + 32 + i / 8] >> (i % 8)) & 1; };
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= bit(bitPos + uint64_t(i)) << i;
        return v;
    };
    // Reads up to 360 variable-length codes and stops early if the bits run out. The low bits pick
    // the code: ending in 0 gives 2 bits, value 0 or 1; 01 gives 3 bits, value 2 or 3; 011 gives 5
    // bits, 4 plus bits 3..4; 0111 gives 8 bits, 8 plus bits 4..7; 1111 gives 14 bits, 24 plus
    // bits 4..13. For example, low4 = 0b0101 gives value 3.
    for (int i = 0; i < 360 && bitPos < total; ++i) {
        const uint32_t low4 = bits(4);
        uint32_t value;
        int n;
        if ((low4 & 1) == 0) value = (low4 >> 1) & 1, n = 2;
        else if ((low4 & 3) == 1) value = 2 + ((low4 >> 2) & 1), n = 3;
        else if ((low4 & 7) == 3) value = 4 + ((bits(5) >> 3) & 3), n = 5;
        else if ((low4 & 15) == 7) value = 8 + ((bits(8) >> 4) & 15), n = 8;
        else value = 24 + ((bits(14) >> 4) & 0x3FF), n = 14;
        bitPos += uint64_t(n);
        freq.push_back(value);
    }
    *bitsLeft = size_t(total - std::min(total, bitPos));
    if (bitPos > total) freq.clear();
    return freq;
}

// What a stricter decoder may demand of our bvx2 blocks beyond decoding right.
void expectWellFormedV2Blocks(const std::vector<uint8_t>& s) {
    for (const Block& b : blocksOf(s)) {
        if (b.kind != "bvx2") continue;
        SCOPED_TRACE(b.offset);
        const uint64_t f0 = u64(s, b.offset + 8), f1 = u64(s, b.offset + 16), f2 = u64(s, b.offset + 24);
        // The literal count is in the low 20 bits of the first word, and the match count in bits
        // 40..59.
        const uint32_t nLiterals = f0 & 0xFFFFF, nMatches = (f0 >> 40) & 0xFFFFF;
        // These bounds are the ones the CorruptBlocks cases break with 40004 literals and 10001
        // matches.
        EXPECT_EQ(nLiterals % 4, 0u);
        EXPECT_LE(nLiterals, 40000u);
        EXPECT_LE(nMatches, 10000u);
        // The top bits of the three words are unused and must be zero.
        EXPECT_EQ(f0 >> 63, 0u);
        EXPECT_EQ(f1 >> 63, 0u);
        EXPECT_EQ(f2 >> 62, 0u);
        const size_t headerSize = uint32_t(f2);
        size_t left = 0;
        const auto freq = v2Frequencies(s, b.offset, headerSize, &left);
        // All 360 values must be present, and the header may end with fewer than 8 spare bits,
        // i.e. at most one partly used byte.
        ASSERT_EQ(freq.size(), 360u);
        EXPECT_LT(left, 8u);
        auto sum = [&](size_t from, size_t n) {
            uint32_t t = 0;
            for (size_t i = from; i < from + n; ++i) t += freq[i];
            return t;
        };
        // The values form tables of 20, 20, 64 and 256 entries whose sums must be 64, 64, 256 and
        // 1024. A block without literals has an all-zero last table.
        EXPECT_EQ(sum(0, 20), 64u);
        EXPECT_EQ(sum(20, 20), 64u);
        EXPECT_EQ(sum(40, 64), 256u);
        EXPECT_EQ(sum(104, 256), nLiterals ? 1024u : 0u);
        // The four 10-bit values in the second word must each be below 1024. The three at bits 32,
        // 42 and 52 of the third word must be below 64, 64 and 256, which matches the table sums
        // above.
        for (int i = 0; i < 4; ++i) EXPECT_LT((f1 >> (10 * i)) & 0x3FF, 1024u);
        EXPECT_LT((f2 >> 32) & 0x3FF, 64u);
        EXPECT_LT((f2 >> 42) & 0x3FF, 64u);
        EXPECT_LT((f2 >> 52) & 0x3FF, 256u);
        // The L/M/D stream starts with eight zero bytes.
        const size_t lmd = b.offset + headerSize + ((f0 >> 20) & 0xFFFFF);
        ASSERT_GE((f1 >> 40) & 0xFFFFF, 8u);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(s[lmd + i], 0) << i;
    }
}

TEST(LzfseEncode, RoundTripsAcrossSizesAndKindsOfData) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    // Sizes sit at and around the 4096-byte LZVN threshold. The cases also include empty input,
    // incompressible bytes, a 1 MiB run, and a 5 MiB mix with long-distance repeats.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"eight bytes", textLike(8, 1)},
        {"text 4095", textLike(4095, 2)},
        {"text 4096", textLike(4096, 3)},
        {"random 5000", randomBytes(5000, 4)},
        {"zeros 1 MiB", std::vector<uint8_t>(1 << 20, 0)},
        {"text 524287", textLike(524287, 5)},
        {"text 524288", textLike(524288, 6)},
        {"mixed 5 MiB", mixed(5 << 20, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto packed = lzfseEncode(c.data);
        expectWellFormedV2Blocks(packed);
        std::string error;
        // The decode limit is exactly the input size, so any surplus output would fail.
        const auto back = lzfseDecode(packed, c.data.size(), &error);
        ASSERT_TRUE(back.has_value()) << error;
        EXPECT_TRUE(*back == c.data);
    }
}

TEST(LzfseEncode, MatchesReachBackAcrossBlocksUpToTheLongestDistance) {
    // A random chunk repeated exactly 262139 bytes later (the longest distance
    // the format can code), then once more one byte out of reach.
    const auto chunk = randomBytes(20000, 11);
    // Chunk plus gap is 262139 bytes, so the second copy starts exactly 262139 bytes after the
    // first. The third copy starts 20000 + 242139 + 1 = 262140 bytes after the second, one byte
    // past reach, and further still from the first.
    const std::vector<uint8_t> gap(262139 - chunk.size(), 0);
    auto build = [&](const std::vector<uint8_t>& second) {
        std::vector<uint8_t> in = chunk;
        in.insert(in.end(), gap.begin(), gap.end());
        in.insert(in.end(), second.begin(), second.end());
        in.insert(in.end(), gap.begin(), gap.end());
        in.push_back('x');
        in.insert(in.end(), second.begin(), second.end());
        return in;
    };
    const auto repeated = build(chunk);
    const auto fresh = build(randomBytes(chunk.size(), 12));
    const auto packedRepeated = lzfseEncode(repeated);
    const auto packedFresh = lzfseEncode(fresh);
    // Only the in-reach copy can be coded as a match.
    EXPECT_LT(packedRepeated.size() + 15000, packedFresh.size());
    EXPECT_GT(packedRepeated.size(), 2 * chunk.size());
    for (const auto* in : {&repeated, &fresh}) {
        // Each input is decoded from its own encoding, with its exact size as the limit.
        const auto back = lzfseDecode(in == &repeated ? packedRepeated : packedFresh, in->size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == *in);
    }
}

// --- Malformed input ------------------------------------------------------------

TEST(LzfseDecode, EveryTruncationFails) {
    // Every prefix, from 0 bytes up to one byte short, must fail, since each one lacks at least
    // the stream's last byte.
    for (const char* name : {"lzvn_mix", "text_4096", "text_20k_v1", "sentence", "empty"}) {
        SCOPED_TRACE(name);
        const auto packed = readFile(kDir + name + ".lzfse");
        for (size_t n = 0; n < packed.size(); ++n) {
            std::span<const uint8_t> cut(packed.data(), n);
            ASSERT_FALSE(lzfseDecode(cut, kNoLimit).has_value()) << n;
        }
    }
}

// One block of each kind, and a mutation that must make each fail.
TEST(LzfseDecode, CorruptBlocksFail) {
    const auto raw = readFile(kDir + "sentence.lzfse");
    const auto lzvn = readFile(kDir + "lzvn_mix.lzfse");
    const auto v2 = readFile(kDir + "text_4096.lzfse");
    const auto v1 = readFile(kDir + "text_20k_v1.lzfse");
    using Mutation = std::function<void(std::vector<uint8_t>&)>;
    struct Case {
        const char* what;
        const std::vector<uint8_t>* stream;
        Mutation mutate;
    };
    // Writes value into a bit field of one of the three 64-bit words at offsets 8, 16 and 24 of
    // the first block; bits beyond width are dropped by the mask.
    auto setF = [](int word, int shift, int width, uint64_t value) {
        return [=](std::vector<uint8_t>& s) {
            uint64_t f = u64(s, 8 + 8 * size_t(word));
            const uint64_t mask = ((uint64_t(1) << width) - 1) << shift;
            put64(s, 8 + 8 * size_t(word), (f & ~mask) | ((value << shift) & mask));
        };
    };
    // Adds delta to a field modulo its width. A negative delta converts to a huge unsigned value
    // that wraps, so a field of 5 plus -1 gives 4 after masking.
    auto addF = [](int word, int shift, int width, int64_t delta) {
        return [=](std::vector<uint8_t>& s) {
            uint64_t f = u64(s, 8 + 8 * size_t(word));
            const uint64_t mask = ((uint64_t(1) << width) - 1) << shift;
            const uint64_t v = ((f & mask) >> shift) + uint64_t(delta);
            put64(s, 8 + 8 * size_t(word), (f & ~mask) | ((v << shift) & mask));
        };
    };
    const std::vector<Case> cases = {
        {"unknown magic", &raw, [](auto& s) { s[3] = '?'; }},
        {"end block missing", &raw, [](auto& s) { s.resize(s.size() - 4); }},
        {"stored size past the end", &raw, [](auto& s) { put32(s, 4, u32(s, 4) + 5); }},
        {"LZVN raw size one more", &lzvn, [](auto& s) { put32(s, 4, u32(s, 4) + 1); }},
        {"LZVN raw size one less", &lzvn, [](auto& s) { put32(s, 4, u32(s, 4) - 1); }},
        {"LZVN payload size one less", &lzvn, [](auto& s) { put32(s, 8, u32(s, 8) - 1); }},
        {"LZVN undefined opcode", &lzvn, [](auto& s) { s[12] = 0x7A; }},
        {"LZVN starts by repeating no distance", &lzvn,
         [](auto& s) {
             // sml_m of 4 bytes before any distance was set, then end of stream.
             const std::vector<uint8_t> body = {0xE1, 'a', 0xF4, 0x06, 0, 0, 0, 0, 0, 0, 0};
             // Keeps only the 12-byte bvxn header, sets the raw size to 5 and the payload size to
             // the new body's length, then appends the body and an end block.
             s.resize(12);
             put32(s, 4, 5);
             put32(s, 8, uint32_t(body.size()));
             s.insert(s.end(), body.begin(), body.end());
             s.insert(s.end(), {'b', 'v', 'x', '$'});
         }},
        {"LZVN match before the start of output", &lzvn,
         [](auto& s) {
             // The same rebuild as the case above, with a raw size of 4 and this body as the
             // payload.
             const std::vector<uint8_t> body = {0xE1, 'a', 0x00, 0x02, 0x06, 0, 0, 0, 0, 0, 0, 0};
             s.resize(12);
             put32(s, 4, 4);
             put32(s, 8, uint32_t(body.size()));
             s.insert(s.end(), body.begin(), body.end());
             s.insert(s.end(), {'b', 'v', 'x', '$'});
         }},
        {"v2 raw size one more", &v2, [](auto& s) { put32(s, 4, u32(s, 4) + 1); }},
        {"v2 raw size one less", &v2, [](auto& s) { put32(s, 4, u32(s, 4) - 1); }},
        {"v2 header size below 32", &v2, setF(2, 0, 32, 31)},
        {"v2 header size past the end", &v2, setF(2, 0, 32, 1 << 20)},
        {"v2 header one byte longer", &v2, addF(2, 0, 32, 1)},
        {"v2 too many literals", &v2, setF(0, 0, 20, 40004)},
        {"v2 too many matches", &v2, setF(0, 40, 20, 10001)},
        {"v2 literal payload past the end", &v2, addF(0, 20, 20, 100000)},
        {"v2 L/M/D payload shorter", &v2, addF(1, 40, 20, -1)},
        {"v2 L state out of range", &v2, setF(2, 32, 10, 64)},
        {"v2 D state out of range", &v2, setF(2, 52, 10, 256)},
        {"v2 header one byte shorter", &v2, addF(2, 0, 32, -1)},
        {"v1 literal frequencies sum over 1024", &v1, [](auto& s) { s[258] = 0xFF; s[259] = 0x03; }},
        {"v1 bit count positive", &v1, [](auto& s) { put32(s, 28, 1); }},
        {"v1 M state out of range", &v1, [](auto& s) { s[46] = 64; s[47] = 0; }},
        {"v1 repeat distance at block start", &v1,
         [](auto& s) {
             // All D frequency on symbol 0 ("repeat"): the first triple has no
             // previous distance to repeat.
             for (int i = 0; i < 64; ++i) s[130 + 2 * size_t(i)] = 0, s[131 + 2 * size_t(i)] = 0;
             // First zeroes the 64 two-byte entries from offset 130, then stores a single
             // little-endian value in the first one.
             s[130] = 0;
             s[131] = 1;  // 256 on symbol 0
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case mutates its own copy, so no case sees another's change, and every failure must
        // carry a non-empty reason.
        auto s = *c.stream;
        c.mutate(s);
        std::string error;
        EXPECT_FALSE(lzfseDecode(s, kNoLimit, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(LzfseDecode, MatchesIntoMissingHistoryFail) {
    // The later blocks of this stream copy from earlier ones; cut loose from
    // them, their matches point before the start of the output.
    const auto packed = readFile(kDir + "text_524288.lzfse");
    const auto blocks = blocksOf(packed);
    ASSERT_GE(blocks.size(), 3u);
    // Drops block 0 and keeps the rest through the end block.
    std::vector<uint8_t> alone(packed.begin() + ptrdiff_t(blocks[1].offset), packed.end());
    std::string error;
    EXPECT_FALSE(lzfseDecode(alone, kNoLimit, &error).has_value());
    EXPECT_THAT(error, ::testing::HasSubstr("before the start"));
}

TEST(LzfseDecode, HostileSizesFailWithoutAllocatingThem) {
    // A stored block claiming 4 GiB, and a small stream of a big output, are
    // turned down by the limit before any of it is allocated.
    std::vector<uint8_t> s = {'b', 'v', 'x', '-', 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(lzfseDecode(s, size_t(1) << 20).has_value());
    std::vector<uint8_t> big(8 << 20, 0);
    // 8 MiB of zeros codes to a small stream; a limit one byte short must be refused with a limit
    // error.
    const auto packed = lzfseEncode(big);
    std::string error;
    EXPECT_FALSE(lzfseDecode(packed, (8 << 20) - 1, &error).has_value());
    EXPECT_THAT(error, ::testing::HasSubstr("limit"));
    // An LZVN block that claims more than its payload can produce.
    std::vector<uint8_t> lzvn = {'b', 'v', 'x', 'n', 0, 0, 0, 0x40, 8, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(lzfseDecode(lzvn, kNoLimit).has_value());
}

TEST(LzfseDecode, FlippedBitsNeverBreakTheDecoder) {
    // Whatever a flip does, the decoder returns (no crash under the sanitizers)
    // and never produces more than its limit.
    for (const char* name : {"lzvn_mix", "text_4096", "text_20k_v1"}) {
        const auto packed = readFile(kDir + name + ".lzfse");
        // The 64 KiB limit bounds whatever output a flip could inflate.
        const size_t limit = 1 << 16;
        // Flips one bit in every 7th byte. Because 7 and 8 share no factor, the flipped position
        // cycles through all eight bits: byte 0 gets bit 0, byte 7 bit 7, byte 14 bit 6, and so
        // on.
        for (size_t i = 0; i < packed.size(); i += 7) {
            auto s = packed;
            s[i] ^= uint8_t(1u << (i % 8));
            const auto out = lzfseDecode(s, limit);
            if (out) {
                EXPECT_LE(out->size(), limit);
            }
        }
    }
}

TEST(LzfseStream, DeliversTheCodecOutputInPieces) {
    const auto plain = mixed(300000, 21);
    auto encoder = makeLzfseEncodeStream();
    std::vector<uint8_t> packed;
    std::vector<uint8_t> chunk(16384);
    std::span<const uint8_t> src(plain);
    // Input given without finalize produces nothing yet.
    std::span<const uint8_t> first = src.first(1000);
    std::span<uint8_t> dst(chunk);
    // process consumes from the input span and shrinks the output span by what it writes. Without
    // finalize it takes all 1000 bytes and writes none of the 16 KiB room.
    EXPECT_EQ(encoder.process(first, dst, false), CodecStatus::Ok);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(dst.size(), chunk.size());
    src = src.subspan(1000);
    CodecStatus status;
    do {
        dst = std::span<uint8_t>(chunk);
        status = encoder.process(src, dst, true);
        // The bytes written in a call are the part of chunk that dst no longer covers; the loop
        // runs while process returns Ok and must end with End.
        packed.insert(packed.end(), chunk.begin(), chunk.end() - ptrdiff_t(dst.size()));
    } while (status == CodecStatus::Ok);
    ASSERT_EQ(status, CodecStatus::End);
    // The streamed bytes must equal the whole-buffer encoder's output exactly.
    EXPECT_TRUE(packed == lzfseEncode(plain));

    // The limit is exactly the plain size, so the limit check is exercised with no slack.
    auto decoder = makeLzfseDecodeStream(plain.size());
    std::span<const uint8_t> in(packed);
    std::vector<uint8_t> back;
    do {
        dst = std::span<uint8_t>(chunk);
        status = decoder.process(in, dst, true);
        back.insert(back.end(), chunk.begin(), chunk.end() - ptrdiff_t(dst.size()));
    } while (status == CodecStatus::Ok);
    ASSERT_EQ(status, CodecStatus::End);
    EXPECT_TRUE(back == plain);
}

TEST(LzfseStream, FailureIsReportedAndSticks) {
    auto decoder = makeLzfseDecodeStream(1 << 20);
    const std::vector<uint8_t> junk = {'b', 'v', 'x', '?'};
    std::span<const uint8_t> in(junk);
    std::vector<uint8_t> chunk(64);
    std::span<uint8_t> dst(chunk);
    EXPECT_EQ(decoder.process(in, dst, true), CodecStatus::Error);
    EXPECT_THAT(decoder.error(), ::testing::HasSubstr("magic"));
    // A second call on the same input still returns Error instead of retrying the decode.
    EXPECT_EQ(decoder.process(in, dst, true), CodecStatus::Error);
}

// --- Streaming coders --------------------------------------------------------

// Every reference stream, split anywhere across reads, decodes as a whole
// buffer does; what the whole-buffer decoder refuses, the stream refuses.
TEST(LzfseStreamDecoder, DecodesReferenceStreamsInAnyPieces) {
    for (const Vector& v : manifest()) {
        const auto packed = readFile(kDir + v.name + ".lzfse");
        const auto plain = readFile(kDir + v.name + ".bin");
        // Two splits: 256 KiB pieces, and the odd sizes 997 and 3001, so piece edges land at many
        // places inside headers and payloads.
        for (const auto& [inStep, outStep] : {std::pair{size_t{1} << 18, size_t{1} << 18}, std::pair{size_t{997}, size_t{3001}}}) {
            SCOPED_TRACE(v.name + " in " + std::to_string(inStep));
            auto stream = openLzfseStreamDecoder(kNoLimit);
            const auto r = testing::runInPieces(*stream, packed, inStep, outStep);
            ASSERT_EQ(r.status, CompressionStatus::End);
            EXPECT_TRUE(r.out == plain);
        }
    }
    for (const char* name : {"lzvn_mix", "text_4096", "text_20k_v1", "sentence"}) {
        const auto packed = readFile(kDir + name + ".lzfse");
        // Prefixes at every 13th length, fed 50 bytes at a time, must all end in Error and never
        // in End.
        for (size_t n = 0; n < packed.size(); n += 13) {
            auto stream = openLzfseStreamDecoder(kNoLimit);
            const auto r = testing::runInPieces(*stream, std::vector<uint8_t>(packed.begin(), packed.begin() + ptrdiff_t(n)), 50, 4096);
            EXPECT_EQ(r.status, CompressionStatus::Error) << name << " cut at " << n;
        }
    }
    const auto packed = readFile(kDir + "text_524288.lzfse");
    const auto blocks = blocksOf(packed);
    ASSERT_GE(blocks.size(), 3u);
    // The same detached blocks as in MatchesIntoMissingHistoryFail: their matches reach before the
    // start of the output.
    auto alone = openLzfseStreamDecoder(kNoLimit);
    EXPECT_EQ(testing::runInPieces(*alone, std::vector<uint8_t>(packed.begin() + ptrdiff_t(blocks[1].offset), packed.end()),
                                   4096, 4096).status,
              CompressionStatus::Error);
    // One byte below the 524288-byte output; outputLimitReached must attribute the error to the
    // limit.
    auto limited = openLzfseStreamDecoder(524287);
    EXPECT_EQ(testing::runInPieces(*limited, packed, 4096, 4096).status, CompressionStatus::Error);
    EXPECT_TRUE(limited->outputLimitReached());
}

// Up to one slab the stream is the whole-buffer encoder's; past it, slabs that
// copy from the one before decode back to the input, and stay about as small.
TEST(LzfseStreamEncoder, CodesSlabsThatDecodeToTheInput) {
    // These sizes are all under one 8 MiB slab, so the stream must give exactly lzfseEncode's
    // bytes.
    for (size_t size : {size_t{0}, size_t{5}, size_t{3000}, size_t{70000}}) {
        const auto plain = mixed(size, 21);
        auto stream = openLzfseStreamEncoder();
        const auto r = testing::runInPieces(*stream, plain, 1000, 777);
        ASSERT_EQ(r.status, CompressionStatus::End);
        EXPECT_TRUE(r.out == lzfseEncode(plain)) << size;
    }
    auto plain = textLike(9 << 20, 22);
    const auto noise = randomBytes(1 << 20, 23);
    // 9 MiB of text with 1 MiB of noise inserted 1000 bytes before the 8 MiB mark. The input is
    // then 10 MiB, the first slab ends with 1000 noise bytes, and the second slab starts with the
    // rest of the noise.
    plain.insert(plain.begin() + (8 << 20) - 1000, noise.begin(), noise.end());
    auto stream = openLzfseStreamEncoder();
    const auto r = testing::runInPieces(*stream, plain, 1 << 18, 1 << 18);
    ASSERT_EQ(r.status, CompressionStatus::End);
    const auto whole = lzfseEncode(plain);
    // The slabbed output may exceed the whole-buffer encoding by at most whole/500 (0.2%), e.g.
    // 2000 bytes on a 1000000-byte stream.
    EXPECT_LE(r.out.size(), whole.size() + whole.size() / 500);
    // Both the whole-buffer decoder and the streaming decoder must read the slabbed stream back to
    // the input.
    const auto back = lzfseDecode(r.out, kNoLimit);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == plain);
    auto decoder = openLzfseStreamDecoder(kNoLimit);
    const auto streamed = testing::runInPieces(*decoder, r.out, 5000, 1 << 18);
    ASSERT_EQ(streamed.status, CompressionStatus::End);
    EXPECT_TRUE(streamed.out == plain);
}

}  // namespace
}  // namespace ox::detail
