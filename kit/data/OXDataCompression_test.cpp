/*
 * Tests for the whole-buffer compression API and its internal stream options. Table tests pin the
 * algorithm mapping and the chunk-size rule. Round-trip, empty-input and damaged-stream tests
 * check results and error descriptions for each of the four formats. Two tests reach into
 * detail::dataUsingCompression and detail::grownOutputCapacity to check the output cap and how the
 * buffer grows toward it. The format tests read and write streams made by the xz tool, zlib and
 * stored reference vectors, so each format is checked against other tools and not only against
 * itself.
 */
#include "kit/data/OXDataCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "kit/data/internal/CompressionStream.h"
#include "kit/errors/OXError.h"
#include "testing/TempDir.h"

namespace ox {
namespace {

// Only the four named types; out-of-range values are exercised separately, where they must behave
// as LZFSE.
const OXCompressionType kAllTypes[] = {OXCompressionTypeLZFSE, OXCompressionTypeLZ4, OXCompressionTypeLZMA,
                                       OXCompressionTypeZLIB};

// Compressible but not trivial: words from a small vocabulary with random numbers.
Bytes textLike(std::size_t n, unsigned seed = 1) {
    static const char* words[] = {"notification ", "payload ", "attachment ", "the ", "of ", "localized ",
                                  "title ", "body ", "\n", "error ", "queue "};
    // The fixed seed makes every call with the same arguments return the same bytes, so a failing
    // size can be reproduced.
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(n + 16);
    while (out.size() < n) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        // About one word in seven is followed by a random number, which keeps the text from
        // repeating too neatly.
        if (rng() % 7 == 0) {
            const std::string number = std::to_string(rng() % 100000) + " ";
            out.insert(out.end(), number.begin(), number.end());
        }
    }
    // The loop appends whole words and can overshoot n; this trims the buffer to exactly n bytes.
    out.resize(n);
    return out;
}

// Pseudo-random bytes that hardly compress. The default seed differs from textLike's, and callers
// pass their own seed to vary them.
Bytes randomBytes(std::size_t n, unsigned seed = 2) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Returns "(none)" when no error was set and "?" when the error has no description. The
// damaged-stream test compares this text directly against the expected description.
std::string errorText(const ErrorRef& error) { return error ? ox_errorDescription(error).value_or("?") : "(none)"; }

// ASSERT_NE inside a helper only leaves the helper, so the EXPECTs below are skipped on a null
// error while the calling test goes on.
void expectCompressionError(const ErrorRef& error, std::string_view description) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), OXErrorDomain);
    EXPECT_EQ(error->code(), OXErrorCodeCompressionFailed);
    EXPECT_EQ(ox_errorDescription(error), description);
}

TEST(Compression, AlgorithmAndChunkTables) {
    EXPECT_EQ(ox_algorithmForCompressionType(OXCompressionTypeLZFSE), OXCompressionAlgorithm::LZFSE);
    EXPECT_EQ(ox_algorithmForCompressionType(OXCompressionTypeLZ4), OXCompressionAlgorithm::LZ4);
    EXPECT_EQ(ox_algorithmForCompressionType(OXCompressionTypeLZMA), OXCompressionAlgorithm::LZMA);
    EXPECT_EQ(ox_algorithmForCompressionType(OXCompressionTypeZLIB), OXCompressionAlgorithm::ZLIB);
    // Type 7 is outside the table and must fall back to the LZFSE constant. The result is compared
    // as a raw integer.
    EXPECT_EQ(static_cast<std::uint32_t>(ox_algorithmForCompressionType(static_cast<OXCompressionType>(7))), 0x801u);

    // 524288 bytes is exactly 512 KiB, the inclusive threshold, and 524287 is one byte below it.
    // Only the size matters, so zero-filled buffers are enough.
    const Bytes big(524288), small(524287);
    const auto compress = OXCompressionOperationCompress;
    const auto decompress = OXCompressionOperationDecompress;
    const auto type7 = static_cast<OXCompressionType>(7);
    // Any operation other than Decompress encodes, so op5 must pick the same chunk as Compress.
    const auto op5 = static_cast<OXCompressionOperation>(5);  // encodes
    struct Case {
        OXCompressionType type;
        OXCompressionOperation operation;
        std::size_t big, small;
    };
    // Only LZFSE compression and raw-DEFLATE decompression switch to 64 KiB for large inputs.
    // Every other pair, including type 7, stays at 16 KiB at both sizes.
    const Case cases[] = {
        {OXCompressionTypeLZFSE, compress, 65536, 16384}, {OXCompressionTypeLZFSE, op5, 65536, 16384},
        {OXCompressionTypeZLIB, decompress, 65536, 16384}, {OXCompressionTypeLZFSE, decompress, 16384, 16384},
        {OXCompressionTypeZLIB, compress, 16384, 16384},   {OXCompressionTypeLZ4, compress, 16384, 16384},
        {OXCompressionTypeLZ4, decompress, 16384, 16384},  {OXCompressionTypeLZMA, compress, 16384, 16384},
        {OXCompressionTypeLZMA, decompress, 16384, 16384}, {type7, compress, 16384, 16384},
        {type7, decompress, 16384, 16384},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ox_chunkSizeForCompressionType(big, c.type, c.operation), c.big) << c.type << "/" << c.operation;
        EXPECT_EQ(ox_chunkSizeForCompressionType(small, c.type, c.operation), c.small) << c.type << "/" << c.operation;
    }
}

// The inputs cover a single byte, sizes one past the 16 KiB chunk and the 64 KiB LZ4 block, both
// sides of 512 KiB, incompressible random data and a long run of zeros.
TEST(Compression, RoundTripsEveryType) {
    // Sizes around the chunk sizes, the 512 KiB threshold and the 64 KiB LZ4 block.
    const Bytes inputs[] = {Bytes{'a'},         textLike(100),      textLike(16384),  textLike(16385),
                            randomBytes(65537), textLike(524287),   textLike(524288), randomBytes(200000),
                            Bytes(300000, 0)};
    for (OXCompressionType type : kAllTypes) {
        for (const Bytes& input : inputs) {
            ErrorRef error;
            auto packed = ox_compressWithCompressionType(input, type, &error);
            ASSERT_TRUE(packed) << type << " " << input.size() << ": " << errorText(error);
            auto plain = ox_decompressWithCompressionType(*packed, type, &error);
            ASSERT_TRUE(plain) << type << " " << input.size() << ": " << errorText(error);
            // Comparing with == inside EXPECT_TRUE means a failure does not print two buffers of
            // up to half a megabyte.
            EXPECT_TRUE(*plain == input) << type << " " << input.size();
        }
    }
    // Out-of-range types are LZFSE.
    const Bytes text = textLike(5000);
    // Equal optional results for type 7 and LZFSE show that the same encoder ran; this relies on
    // compression of the same input giving the same bytes.
    EXPECT_EQ(ox_compressWithCompressionType(text, static_cast<OXCompressionType>(7)),
              ox_compressWithCompressionType(text, OXCompressionTypeLZFSE));
}

// Empty input still compresses to a non-empty end-of-stream. Decoding that gives zero bytes, which
// the API treats as a failure.
TEST(Compression, EmptyInputGivesTheEndOfStreamWhichDecodesToAFailure) {
    for (OXCompressionType type : kAllTypes) {
        ErrorRef error;
        auto packed = ox_compressWithCompressionType(Bytes{}, type, &error);
        ASSERT_TRUE(packed) << type << ": " << errorText(error);
        EXPECT_FALSE(packed->empty());
        EXPECT_FALSE(ox_decompressWithCompressionType(*packed, type, &error));
        expectCompressionError(error, "Output data is empty");
    }
    ErrorRef error;
    // Empty compressed input does not raise a stream error here; it also ends in the empty-output
    // failure.
    EXPECT_FALSE(ox_decompressWithCompressionType(Bytes{}, OXCompressionTypeZLIB, &error));
    expectCompressionError(error, "Output data is empty");
}

TEST(Compression, DamagedStreamsFailWithoutPartialOutput) {
    // Large enough that every format has finished blocks worth several chunks
    // before the cut.
    const Bytes input = textLike(1 << 20);
    for (OXCompressionType type : kAllTypes) {
        const Bytes packed = *ox_compressWithCompressionType(input, type);
        // Copies the first n compressed bytes to make a truncated stream.
        const auto prefix = [&](std::size_t n) {
            return Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
        };
        // Whole chunks came out before the stream broke off: it failed while
        // decompressing. A cut before any chunk came out reads as empty output.
        const struct {
            const char* name;
            Bytes bytes;
            const char* description;
        } cuts[] = {
            {"half", prefix(packed.size() / 2), "Error while decompressing"},
            {"no end", prefix(packed.size() - 3), "Error while decompressing"},
            {"first bytes", prefix(16), "Output data is empty"},
        };
        // The expected description depends on where the cut falls. If some output came out before
        // the break, it is a decoding error; if none came out, it is the empty-output error.
        for (const auto& cut : cuts) {
            ErrorRef error;
            EXPECT_FALSE(ox_decompressWithCompressionType(cut.bytes, type, &error)) << type << " " << cut.name;
            EXPECT_EQ(errorText(error), cut.description) << type << " " << cut.name;
        }
        Bytes flipped = packed;
        // Flips bits at offset 10 and then every size/7 bytes, so about seven bytes spread over
        // the stream are damaged. With 7000 bytes that means offsets 10, 1010, 2010 and so on.
        for (std::size_t i = 10; i < flipped.size(); i += flipped.size() / 7) flipped[i] ^= 0x55;
        ErrorRef error;
        // Flipped bits in stored data may go unnoticed in formats without a
        // checksum, but must never give the original back.
        if (auto plain = ox_decompressWithCompressionType(flipped, type, &error)) {
            EXPECT_NE(*plain, input) << type;
        } else {
            EXPECT_TRUE(errorText(error) == "Error while decompressing" || errorText(error) == "Output data is empty")
                << type << ": " << errorText(error);
        }
        // Random input seeded with the type value, so each format gets different garbage. It must
        // fail, but the description is not checked.
        EXPECT_FALSE(ox_decompressWithCompressionType(randomBytes(5000, type), type, &error)) << type;
    }
}

// The input is 1 MiB plus 1000 zero bytes. The caps are one byte short of the full size and a
// quarter of it.
TEST(Compression, DecodersStopAtTheOutputLimitWithoutGrowingPastIt) {
    // The cap is deliberately no multiple of any chunk size.
    const Bytes zeros((1 << 20) + 1000, 0);
    for (OXCompressionType type : kAllTypes) {
        const Bytes packed = *ox_compressWithCompressionType(zeros, type);
        for (std::size_t cap : {zeros.size() - 1, zeros.size() / 4}) {
            std::size_t largest = 0;
            ErrorRef error;
            // The options replace the 1 GiB limit with maxOutput and report, through
            // largestOutputCapacity, the largest buffer capacity used while decoding.
            EXPECT_FALSE(detail::dataUsingCompression(packed, type, OXCompressionOperationDecompress,
                                                      {.maxOutput = cap, .largestOutputCapacity = &largest}, &error))
                << type << " " << cap;
            // Even when decoding fails, the buffer must never have been allocated beyond the cap.
            EXPECT_LE(largest, cap) << type;
            // The message names the cap in bytes, so the value must match the option passed in.
            EXPECT_EQ(errorText(error), "Error while decompressing: the output size limit of " + std::to_string(cap) +
                                            " bytes was reached")
                << type;
        }
        // Exactly at the cap is within it.
        std::size_t largest = 0;
        // Output of exactly maxOutput bytes succeeds and equals the input. A null error pointer is
        // accepted.
        EXPECT_EQ(detail::dataUsingCompression(packed, type, OXCompressionOperationDecompress,
                                               {.maxOutput = zeros.size(), .largestOutputCapacity = &largest}, nullptr),
                  zeros)
            << type;
        // The block codecs size their buffer from the stream's framing, with a
        // few bytes of slack for their copy loops; the streamed ones grow it.
        if (type == OXCompressionTypeLZMA || type == OXCompressionTypeZLIB) {
            EXPECT_LE(largest, zeros.size()) << type;
        }
    }
}

// Simulates growth with output arriving in 16384-byte chunks, from several start capacities, for a
// 1 GiB cap, an odd cap and a cap of one chunk.
TEST(Compression, OutputGrowsGeometricallyUpToTheCap) {
    for (std::size_t cap : {std::size_t{1} << 30, std::size_t{1000003}, std::size_t{16384}}) {
        for (std::size_t start : {std::size_t{0}, std::size_t{16384}, cap / 3, cap / 2 + 1}) {
            // A start above half the cap is taken as already at the cap, because growing from
            // there would break the rule checked below.
            std::size_t capacity = start > cap / 2 ? cap : start;
            for (std::size_t size = 0; size < cap;) {
                size = std::min(cap, size + 16384);
                if (size <= capacity) continue;
                // Taken together, the checks require each step to return either the cap itself or
                // at least double the old capacity, and never to grow from a capacity above half
                // the cap. With cap 16384 and start 0, the first step must return 16384.
                const std::size_t next = detail::grownOutputCapacity(capacity, size, cap);
                // Old buffer plus the copy of it stay within the cap.
                EXPECT_LE(2 * capacity, cap) << cap << " " << start;
                EXPECT_LE(next, cap) << cap << " " << start;
                EXPECT_GE(next, size) << cap << " " << start;
                EXPECT_TRUE(next == cap || next >= 2 * capacity) << cap << " " << start;
                capacity = next;
            }
            // Growth must end exactly at the cap, not below and not above it.
            EXPECT_EQ(capacity, cap) << cap << " " << start;
        }
    }
}

// ---- Stream formats read and written by other tools ----

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command and returns its standard output and exit status.
std::pair<Bytes, int> run(const std::string& command) {
    // Only standard output is captured; the command's standard error is not redirected.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {{}, -1};
    Bytes out;
    std::uint8_t buffer[65536];
    // Reads in 64 KiB pieces until fread returns 0, at the end of output or on error.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + n);
    // pclose returns the command's wait status, which is 0 only for a normal exit with status 0.
    return {out, pclose(pipe)};
}

// Needs the xz tool on the PATH, and checks both directions: the tool reads our stream, and we
// read the tool's streams.
TEST(CompressionFormats, XzToolReadsOurLzmaAndWeReadItsOutput) {
    testing::TempDir dir;
    const Bytes input = textLike(300000, 5);
    writeFile(dir.path() / "ours.xz", *ox_compressWithCompressionType(input, OXCompressionTypeLZMA));
    const auto [decoded, status] = run("xz -dc '" + (dir.path() / "ours.xz").string() + "'");
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(decoded == input);

    writeFile(dir.path() / "plain", input);
    // Presets from fastest to extreme. -k keeps the input, -f overwrites theirs.xz, and -c writes
    // to standard output for the redirect.
    for (const char* preset : {"-0", "-6", "-9e"}) {
        ASSERT_EQ(run(std::string("xz -kfc ") + preset + " '" + (dir.path() / "plain").string() + "' > '" +
                      (dir.path() / "theirs.xz").string() + "'")
                      .second,
                  0);
        ErrorRef error;
        auto plain = ox_decompressWithCompressionType(readFile(dir.path() / "theirs.xz"), OXCompressionTypeLZMA, &error);
        ASSERT_TRUE(plain) << preset << ": " << errorText(error);
        EXPECT_TRUE(*plain == input) << preset;
    }
}

TEST(CompressionFormats, ZlibIsRawDeflateBothWays) {
    const Bytes input = textLike(200000, 9);
    const Bytes packed = *ox_compressWithCompressionType(input, OXCompressionTypeZLIB);
    // No zlib header (78 xx) and no gzip magic: raw DEFLATE only.
    ASSERT_GE(packed.size(), 2u);
    // A zlib stream starts with 0x78 and its first two bytes, read as a big-endian number, are a
    // multiple of 31. Both tests must hold to count as a header, so a raw stream whose first byte
    // happens to be 0x78 still passes.
    EXPECT_FALSE(packed[0] == 0x78 && (packed[0] * 256 + packed[1]) % 31 == 0);

    z_stream z{};
    // Negative windowBits puts zlib in raw-DEFLATE mode, with no header and no checksum.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // One spare byte, so that extra output would push total_out above the input size and fail the
    // comparison.
    Bytes plain(input.size() + 1);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = plain.data();
    z.avail_out = static_cast<uInt>(plain.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);  // nothing (no checksum) after the DEFLATE end
    plain.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_TRUE(plain == input);

    // And a stream written by zlib itself at another level.
    Bytes theirs(compressBound(static_cast<uLong>(input.size())));
    z = z_stream{};
    // Level 9, a 15-bit window and memLevel 9 in raw mode. compressBound, computed for the zlib
    // format, is enough for raw output as well.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = theirs.data();
    z.avail_out = static_cast<uInt>(theirs.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    theirs.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_EQ(ox_decompressWithCompressionType(theirs, OXCompressionTypeZLIB), input);
}

TEST(CompressionFormats, ReadsReferenceVectorsOfTheBlockFormats) {
    // OX_TESTDATA_DIR comes from the build. Each vector is a compressed file next to a .bin file
    // holding the expected plain bytes.
    const std::filesystem::path root = OX_TESTDATA_DIR;
    const std::pair<OXCompressionType, std::filesystem::path> vectors[] = {
        {OXCompressionTypeLZFSE, root / "lzfse" / "text_524288"},
        {OXCompressionTypeLZFSE, root / "lzfse" / "concat_kinds"},
        {OXCompressionTypeLZ4, root / "lz4-bv41" / "multiblock_200k_linked"},
        {OXCompressionTypeLZ4, root / "lz4-bv41" / "with_stored_block"},
    };
    for (const auto& [type, stem] : vectors) {
        const std::filesystem::path packedPath =
            stem.string() + (type == OXCompressionTypeLZ4 ? ".bv41" : ".lzfse");
        ASSERT_TRUE(std::filesystem::exists(packedPath)) << packedPath;
        ErrorRef error;
        auto plain = ox_decompressWithCompressionType(readFile(packedPath), type, &error);
        ASSERT_TRUE(plain) << packedPath << ": " << errorText(error);
        EXPECT_TRUE(*plain == readFile(stem.string() + ".bin")) << packedPath;
    }
}

// Several .xz streams one after another decode as one, as `xz -d` reads them;
// bytes after the last stream that are no stream are an error.
TEST(CompressionFormats, ConcatenatedXzStreamsDecodeWhole) {
    const std::string first = "first part of the text\n", second = "and the second one\n";
    auto a = ox_compressWithCompressionType(Bytes(first.begin(), first.end()), OXCompressionTypeLZMA);
    auto b = ox_compressWithCompressionType(Bytes(second.begin(), second.end()), OXCompressionTypeLZMA);
    ASSERT_TRUE(a && b);
    Bytes both = *a;
    both.insert(both.end(), b->begin(), b->end());
    auto plain = ox_decompressWithCompressionType(both, OXCompressionTypeLZMA);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()), first + second);

    // Stream padding (a multiple of four zero bytes) is allowed between streams.
    Bytes padded = *a;
    // Four zero bytes, the smallest nonzero stream padding.
    padded.insert(padded.end(), 4, 0);
    padded.insert(padded.end(), b->begin(), b->end());
    EXPECT_TRUE(ox_decompressWithCompressionType(padded, OXCompressionTypeLZMA));

    // Trailing data that must be rejected: one byte, thirteen bytes, and the first 20 bytes of a
    // valid stream, which makes an unfinished second stream.
    for (const Bytes& garbage : {Bytes{'x'}, Bytes{'j', 'u', 'n', 'k', '!', '!', '!', '!', '!', '!', '!', '!', '!'},
                                 Bytes(a->begin(), a->begin() + 20)}) {
        Bytes trailing = *a;
        trailing.insert(trailing.end(), garbage.begin(), garbage.end());
        ErrorRef error;
        EXPECT_FALSE(ox_decompressWithCompressionType(trailing, OXCompressionTypeLZMA, &error)) << garbage.size();
        EXPECT_TRUE(error);
    }
}

}  // namespace
}  // namespace ox
