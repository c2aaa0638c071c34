/*
 * Tests for the "bv41" codec, checked against reference vectors read from the test data directory
 * and against data generated from seeded mt19937 engines, so every run sees the same bytes.
 * `blocksOf` parses the framing on its own, so checks on block sizes and counts do not go through
 * the decoder under test. The tests cover, in turn: the whole-buffer decoder (vectors, truncation,
 * corruption, exact output limit), `bv41Encode` round trips, the `BufferedCodecStream` adapters
 * with `process` and `finish`, and the piecewise `Bv41Encoder`. Last comes the windowed stream
 * decoder, driven through `testing::runInPieces` and compared with `bv41Decode` on the same input.
 */
#include "kit/data/internal/Lz4Block.h"
#include "kit/data/internal/StreamPieces_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <algorithm>
#include <random>
#include <stdexcept>

namespace ox::detail {
namespace {

// Each vector name has a packed ".bv41" file and a ".bin" file holding the bytes it should decode
// to.
const std::string kDir = std::string(OX_TESTDATA_DIR) + "/lz4-bv41/";
// 4 GiB is far above any output these tests produce, so with this limit only the framing decides
// whether a decode passes.
constexpr size_t kNoLimit = size_t(1) << 32;

// A missing vector ends the test with a failure instead of letting it index an
// empty buffer.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read reference vector " + path);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Reads four bytes at `at` in host order, which matches the stream because the codec requires a
// little-endian host; the caller must keep `at + 4` within `s`.
uint32_t u32(const std::vector<uint8_t>& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
// Overwrites four bytes in place; the same bounds rule as `u32` applies.
void put32(std::vector<uint8_t>& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// One parsed block: its magic as text, where it starts, its full length including the header, and
// the plain bytes it stands for.
struct Block {
    std::string kind;
    size_t offset;
    size_t size;     // whole block
    size_t decoded;  // plain bytes it stands for
};

// Walks only the headers. A "bv41" block spans 12 bytes plus its encoded-size field, a "bv4-"
// block 8 bytes plus its size field. The end marker is also recorded, as a block decoding to 0
// bytes, so block counts include it.
std::vector<Block> blocksOf(const std::vector<uint8_t>& s) {
    std::vector<Block> out;
    size_t at = 0;
    for (;;) {
        // A size field that points past the end of the stream also lands here on the next pass, so
        // a bad length shows up as a missing end marker.
        if (at + 4 > s.size()) {
            ADD_FAILURE() << "stream ends without bv4$";
            return out;
        }
        const std::string kind(reinterpret_cast<const char*>(s.data() + at), 4);
        if (kind == "bv4$") {
            out.push_back({kind, at, 4, 0});
            return out;
        }
        // For example, a "bv41" header whose encoded field is 300 gives a block 312 bytes long.
        if (kind == "bv41") out.push_back({kind, at, 12 + size_t(u32(s, at + 8)), u32(s, at + 4)});
        else if (kind == "bv4-") out.push_back({kind, at, 8 + size_t(u32(s, at + 4)), u32(s, at + 4)});
        else {
            ADD_FAILURE() << "unknown block at " << at;
            return out;
        }
        at += out.back().size;
    }
}

// Each byte is the low 8 bits of one engine output; LZ4 cannot shrink such data, so the encoder
// stores it as "bv4-".
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// Words from an eight-entry table give highly repetitive text; the final resize cuts the last word
// so the length is exactly `n`.
std::vector<uint8_t> text(size_t n, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "block ", "frame ", "\n", "window "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

TEST(Bv41Decode, EveryReferenceStreamDecodesToItsPlainBytes) {
    for (const char* name : {"empty", "small_one_block", "multiblock_200k_linked", "with_stored_block"}) {
        SCOPED_TRACE(name);
        const auto packed = readFile(kDir + name + ".bv41");
        const auto plain = readFile(kDir + name + ".bin");
        std::string error;
        const auto decoded = bv41Decode(packed, kNoLimit, &error);
        ASSERT_TRUE(decoded.has_value()) << error;
        EXPECT_TRUE(*decoded == plain);
    }
}

TEST(Bv41Decode, LinkedBlocksNeedTheOutputBeforeThem) {
    // Decoding a linked block without its predecessors must fail cleanly:
    // its matches reach before the start of the output.
    for (const char* name : {"multiblock_200k_linked", "with_stored_block"}) {
        SCOPED_TRACE(name);
        const auto packed = readFile(kDir + name + ".bv41");
        const auto blocks = blocksOf(packed);
        ASSERT_GE(blocks.size(), 3u);
        // The last entry is always the end marker, so this is the last data block; the size check
        // above guarantees it has at least one block before it to refer back into.
        const Block& last = blocks[blocks.size() - 2];
        // The copy runs from that block to the end, so it keeps its "bv4$" and fails only because
        // its matches have no history.
        std::vector<uint8_t> alone(packed.begin() + ptrdiff_t(last.offset), packed.end());
        EXPECT_FALSE(bv41Decode(alone, kNoLimit).has_value());
    }
}

TEST(Bv41Encode, RoundTripsAndFramesLikeTheReference) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    // Text, noise, then the same again: stored blocks between linked ones.
    std::vector<uint8_t> mixed = text(300000, 3);
    const auto noise = randomBytes(70000, 4);
    // 300000 bytes of text with 70000 random bytes at offset 100000 make 370000 bytes. The loop
    // below appends this until it reaches 2 MB: six copies, 2220000 bytes.
    mixed.insert(mixed.begin() + 100000, noise.begin(), noise.end());
    const std::vector<uint8_t> once = mixed;
    while (mixed.size() < 2000000) mixed.insert(mixed.end(), once.begin(), once.end());
    // The text sizes sit on either side of the 65536-byte block size.
    const std::vector<Case> cases = {
        {"one byte", {7}},
        {"text 65535", text(65535, 1)},
        {"text 65536", text(65536, 1)},
        {"text 65537", text(65537, 1)},
        {"random 200000", randomBytes(200000, 2)},
        {"text 524288", text(524288, 5)},
        {"mixed 2 MB", mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto packed = bv41Encode(c.data);
        const auto blocks = blocksOf(packed);
        size_t total = 0;
        for (const Block& b : blocks) {
            EXPECT_LE(b.decoded, 65536u);
            // A stored block only where LZ4 does not shrink the bytes.
            if (b.kind == "bv41") {
                // `b.size - 12` is the encoded payload; it must be strictly smaller than the plain
                // size, the same test the encoder uses to choose "bv41" over "bv4-".
                EXPECT_LT(b.size - 12, b.decoded);
            }
            total += b.decoded;
        }
        EXPECT_EQ(total, c.data.size());
        // For example, 65537 bytes give (65537 + 65535) / 65536 = 2 data blocks plus the end
        // marker, 3 in all.
        EXPECT_EQ(blocks.size(), (c.data.size() + 65535) / 65536 + 1);
        std::string error;
        // The limit equals the data size, so this also checks that output exactly at the limit is
        // accepted.
        const auto back = bv41Decode(packed, c.data.size(), &error);
        ASSERT_TRUE(back.has_value()) << error;
        EXPECT_TRUE(*back == c.data);
    }
    // Incompressible input is stored; empty input is the end marker alone.
    EXPECT_EQ(blocksOf(bv41Encode(randomBytes(5000, 9)))[0].kind, "bv4-");
    EXPECT_EQ(bv41Encode({}), (std::vector<uint8_t>{'b', 'v', '4', '$'}));
}

TEST(Bv41Decode, EveryTruncationFails) {
    for (const char* name : {"small_one_block", "with_stored_block"}) {
        SCOPED_TRACE(name);
        const auto packed = readFile(kDir + name + ".bv41");
        // Every prefix shorter than the whole stream must fail, including the empty one, which
        // lacks even a four-byte magic.
        for (size_t n = 0; n < packed.size(); ++n)
            ASSERT_FALSE(bv41Decode(std::span<const uint8_t>(packed.data(), n), kNoLimit).has_value()) << n;
    }
}

TEST(Bv41Decode, CorruptBlocksFail) {
    const auto one = readFile(kDir + "small_one_block.bv41");
    const auto stored = readFile(kDir + "with_stored_block.bv41");
    // The mutation below sets the second block's size field to 2^30, far past the end of the
    // vector.
    const size_t storedAt = blocksOf(stored)[1].offset;
    struct Case {
        const char* what;
        const std::vector<uint8_t>* stream;
        std::function<void(std::vector<uint8_t>&)> mutate;
    };
    const std::vector<Case> cases = {
        {"unknown magic", &one, [](auto& s) { s[3] = '2'; }},
        {"end marker missing", &one, [](auto& s) { s.resize(s.size() - 4); }},
        {"decoded size one more", &one, [](auto& s) { put32(s, 4, u32(s, 4) + 1); }},
        {"decoded size one less", &one, [](auto& s) { put32(s, 4, u32(s, 4) - 1); }},
        {"encoded size one less", &one, [](auto& s) { put32(s, 8, u32(s, 8) - 1); }},
        {"encoded size past the end", &one, [](auto& s) { put32(s, 8, u32(s, 8) + 100); }},
        {"decoded size beyond what LZ4 can expand to", &one, [](auto& s) { put32(s, 4, 0x7FFFFFFF); }},
        {"stored size past the end", &stored, [storedAt](auto& s) { put32(s, storedAt + 4, 1u << 30); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = *c.stream;
        c.mutate(s);
        std::string error;
        EXPECT_FALSE(bv41Decode(s, kNoLimit, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

// This vector decodes to 204800 bytes: a limit one byte short must fail with a message mentioning
// the limit, and the exact size must pass.
TEST(Bv41Decode, OutputLimitIsEnforcedExactly) {
    const auto packed = readFile(kDir + "multiblock_200k_linked.bv41");
    std::string error;
    EXPECT_FALSE(bv41Decode(packed, 204799, &error).has_value());
    EXPECT_THAT(error, ::testing::HasSubstr("limit"));
    EXPECT_TRUE(bv41Decode(packed, 204800).has_value());
}

TEST(Bv41Stream, RoundTripsThroughTheStreamAdapter) {
    const auto plain = text(150000, 8);
    // Calls `process` with a 16 KiB chunk and `finalize` set, keeps the part of the chunk that was
    // written (its length minus what is left of `dst`), and stops once the status leaves Ok.
    auto run = [](BufferedCodecStream stream, const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out, chunk(16384);
        std::span<const uint8_t> src(in);
        CodecStatus status;
        do {
            std::span<uint8_t> dst(chunk);
            status = stream.process(src, dst, true);
            out.insert(out.end(), chunk.begin(), chunk.end() - ptrdiff_t(dst.size()));
        } while (status == CodecStatus::Ok);
        EXPECT_EQ(status, CodecStatus::End);
        return out;
    };
    const auto packed = run(makeBv41EncodeStream(), plain);
    // The encode stream must give exactly the bytes of the whole-buffer encoder.
    EXPECT_TRUE(packed == bv41Encode(plain));
    EXPECT_TRUE(run(makeBv41DecodeStream(plain.size()), packed) == plain);
}

TEST(Bv41Stream, FinishHandsOverWhateverIsLeft) {
    const auto plain = text(150000, 8);
    const auto packed = bv41Encode(plain);
    const std::span<const uint8_t> all(packed);
    {  // input split over a collecting call and the finishing one
        auto stream = makeBv41DecodeStream(plain.size());
        std::span<const uint8_t> head = all.first(1000), tail = all.subspan(1000);
        std::span<uint8_t> none;
        // With no output room and `finalize` false, the stream can only collect input, and it
        // answers Ok.
        ASSERT_EQ(stream.process(head, none, false), CodecStatus::Ok);
        std::vector<uint8_t> out;
        EXPECT_EQ(stream.finish(tail, out), CodecStatus::End);
        EXPECT_TRUE(tail.empty());
        EXPECT_TRUE(out == plain);
    }
    {  // part already delivered through process: finish appends only the rest
        auto stream = makeBv41DecodeStream(plain.size());
        std::span<const uint8_t> src = all;
        std::vector<uint8_t> out(16384);
        std::span<uint8_t> dst(out);
        // The first call fills the 16384 bytes of `out`; since `out` ends equal to `plain`,
        // `finish` appended only the rest and repeated nothing.
        ASSERT_EQ(stream.process(src, dst, true), CodecStatus::Ok);
        std::span<const uint8_t> rest;
        EXPECT_EQ(stream.finish(rest, out), CodecStatus::End);
        EXPECT_TRUE(out == plain);
    }
    {  // a failing codec reports Error and leaves the output alone
        // A limit one byte below the plain size makes the codec fail at its output limit.
        auto stream = makeBv41DecodeStream(plain.size() - 1);
        std::span<const uint8_t> src = all;
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_EQ(stream.finish(src, out), CodecStatus::Error);
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_THAT(stream.error(), ::testing::HasSubstr("limit"));
    }
}

// Pieces of any size give a stream that decodes to the whole input, with blocks
// that refer back into the block before (the repeated halves only shrink that way).
TEST(Bv41Encoder, PiecesGiveAStreamThatDecodesToTheWhole) {
    std::mt19937 rng(5);
    std::vector<uint8_t> unit(40000);
    for (auto& b : unit) b = uint8_t(rng());
    std::vector<uint8_t> input;
    // 40000 random bytes repeated 8 times give 320000 bytes; random data does not shrink by
    // itself, so any compression has to come from matches 40000 bytes back, often in the previous
    // block.
    for (int i = 0; i < 8; ++i) input.insert(input.end(), unit.begin(), unit.end());
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, input.size()}) {
        const std::span<const uint8_t> whole(input.data(), size);
        for (size_t piece : {size_t{1}, size_t{999}, size_t{65536}, size_t{100000}}) {
            // Single-byte pieces run only on the small sizes, to keep the test time low.
            if (piece == 1 && size > 70000) continue;
            SCOPED_TRACE(::testing::Message() << size << " bytes in pieces of " << piece);
            Bv41Encoder encoder;
            std::vector<uint8_t> packed;
            for (size_t at = 0; at < size; at += piece) encoder.add(whole.subspan(at, std::min(piece, size - at)), packed);
            encoder.finish(packed);
            std::string why;
            // The limit is one byte above the size, so the limit plays no part.
            const auto plain = bv41Decode(packed, size + 1, &why);
            ASSERT_TRUE(plain) << why;
            EXPECT_TRUE(std::equal(plain->begin(), plain->end(), whole.begin(), whole.end()));
            // Within one window the blocks are exactly the whole-buffer encoder's.
            EXPECT_EQ(packed, bv41Encode(whole));
        }
    }
    // Past the encoder's window its history moves; references still hold.
    std::vector<uint8_t> large;
    // 64 units make 2560000 bytes, about 39 blocks, more than the window holds, so `LZ4_saveDict`
    // moves the history at least once.
    for (int i = 0; i < 64; ++i) large.insert(large.end(), unit.begin(), unit.end());
    Bv41Encoder encoder;
    std::vector<uint8_t> packed;
    // Pieces of 99999 bytes never line up with the 65536-byte blocks.
    for (size_t at = 0; at < large.size(); at += 99999)
        encoder.add(std::span(large).subspan(at, std::min<size_t>(99999, large.size() - at)), packed);
    encoder.finish(packed);
    const auto plain = bv41Decode(packed, large.size());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(*plain == large);
    // Packed below a twentieth of the input only when blocks keep finding their matches back in
    // earlier blocks across the window moves.
    EXPECT_LT(packed.size(), large.size() / 20);
}

// The stream decoder over chunked reads and writes; nullopt unless it ends well.
std::optional<std::vector<uint8_t>> decodeInPieces(const std::vector<uint8_t>& packed, size_t inStep, size_t outStep,
                                                   size_t limit = kNoLimit, bool* overLimit = nullptr) {
    auto stream = openBv41StreamDecoder(limit);
    auto r = testing::runInPieces(*stream, packed, inStep, outStep);
    // The flag is read before the status check, so a caller also learns it when the decode fails.
    if (overLimit) *overLimit = stream->outputLimitReached();
    if (r.status != CompressionStatus::End) return std::nullopt;
    return std::move(r.out);
}

// Blocks split anywhere across reads, and stored blocks longer than a read,
// decode as the whole-buffer decoder does, also once the window has moved.
TEST(Bv41StreamDecoder, DecodesPiecesLikeTheWholeBufferDecoder) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
    for (const char* name : {"empty", "small_one_block", "multiblock_200k_linked", "with_stored_block"})
        streams.emplace_back(name, readFile(kDir + name + ".bv41"));
    std::vector<uint8_t> mixed = text(3 << 20, 4);
    const auto noise = randomBytes(300000, 5);
    // 3 MiB of text with 300000 random bytes at offset 1000000: both "bv41" and "bv4-" blocks, and
    // more output than one 64 KiB window.
    mixed.insert(mixed.begin() + 1000000, noise.begin(), noise.end());
    streams.emplace_back("3 MiB mixed", bv41Encode(mixed));
    for (const auto& [name, packed] : streams) {
        const auto whole = bv41Decode(packed, kNoLimit);
        ASSERT_TRUE(whole.has_value()) << name;
        // Step pairs: large reads and writes; odd-sized reads with small writes, so blocks and
        // outputs split at many points; and byte-by-byte reads.
        for (const auto& [inStep, outStep] : {std::pair{size_t{1} << 18, size_t{1} << 18}, std::pair{size_t{4093}, size_t{1000}},
                                              std::pair{size_t{1}, size_t{1} << 18}}) {
            if (inStep == 1 && packed.size() > 300000) continue;  // byte by byte only on the small ones
            SCOPED_TRACE(name + " in " + std::to_string(inStep) + " out " + std::to_string(outStep));
            const auto pieces = decodeInPieces(packed, inStep, outStep);
            ASSERT_TRUE(pieces.has_value());
            EXPECT_TRUE(*pieces == *whole);
        }
    }
    // Bytes after the end marker are ignored, as by the whole-buffer decoder.
    auto trailing = streams[1].second;
    trailing.insert(trailing.end(), {'x', 'y'});
    EXPECT_TRUE(decodeInPieces(trailing, 3, 100).has_value());
}

TEST(Bv41StreamDecoder, RefusesWhatTheWholeBufferDecoderRefuses) {
    for (const char* name : {"small_one_block", "with_stored_block"}) {
        const auto packed = readFile(kDir + name + ".bv41");
        // Every seventh prefix, cut short of the end marker, must fail in the stream decoder too.
        for (size_t n = 0; n < packed.size(); n += 7) {
            const std::vector<uint8_t> cut(packed.begin(), packed.begin() + ptrdiff_t(n));
            EXPECT_FALSE(decodeInPieces(cut, 5, 64).has_value()) << name << " cut at " << n;
        }
    }
    const auto one = readFile(kDir + "small_one_block.bv41");
    for (const auto& mutate : std::vector<std::function<void(std::vector<uint8_t>&)>>{
             [](auto& s) { s[3] = '2'; }, [](auto& s) { put32(s, 4, u32(s, 4) + 1); },
             [](auto& s) { put32(s, 8, u32(s, 8) - 1); }, [](auto& s) { put32(s, 4, 0x7FFFFFFF); }}) {
        auto s = one;
        mutate(s);
        EXPECT_FALSE(decodeInPieces(s, 100, 100).has_value());
    }
    const auto linked = readFile(kDir + "multiblock_200k_linked.bv41");
    bool overLimit = false;
    // One byte under the 204800-byte output must fail and set the over-limit flag; the exact size
    // must pass.
    EXPECT_FALSE(decodeInPieces(linked, 1000, 1000, 204799, &overLimit).has_value());
    EXPECT_TRUE(overLimit);
    EXPECT_TRUE(decodeInPieces(linked, 1000, 1000, 204800).has_value());
}

}  // namespace
}  // namespace ox::detail
