/*
 * Tests the LZ4 frame stream against liblz4 in both directions. Encoder output is decoded by a
 * single liblz4 call. Frames that liblz4 builds with settings unlike the encoder's (64 KB linked
 * blocks, a content size field) are decoded by the stream, with input and output handed through
 * runInPieces in given step sizes. A second test runs malformed, concatenated and size-limited
 * inputs through the decoder and checks its status and its limit flag.
 */
#include "kit/data/internal/Lz4FrameStream.h"
#include "kit/data/internal/StreamPieces_testing.h"

#include <gtest/gtest.h>
#include <lz4frame.h>

#include <cstring>
#include <random>
#include <vector>

namespace ox::detail {
namespace {

// Deterministic through the fixed seed: every ninth byte is random and the rest cycle through 17
// letters, so the data compresses, but not to nothing.
std::vector<uint8_t> frameSample(size_t size) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 9 == 0 ? rng() : 'a' + i % 17);
    return bytes;
}

using testing::runInPieces;

std::vector<uint8_t> libraryFrame(const std::vector<uint8_t>& plain) {
    LZ4F_preferences_t prefs;
    std::memset(&prefs, 0, sizeof prefs);
    prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    prefs.frameInfo.blockMode = LZ4F_blockLinked;
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    prefs.frameInfo.contentSize = plain.size();
    std::vector<uint8_t> frame(LZ4F_compressFrameBound(plain.size(), &prefs));
    const size_t n = LZ4F_compressFrame(frame.data(), frame.size(), plain.data(), plain.size(), &prefs);
    EXPECT_FALSE(LZ4F_isError(n));
    frame.resize(n);
    return frame;
}

// Decodes in one call into expected + 1 bytes of room, so surplus output shows up as a length
// mismatch; rc 0 confirms the frame was complete, and inSize that all input was read.
std::vector<uint8_t> libraryDecode(const std::vector<uint8_t>& frame, size_t expected) {
    LZ4F_dctx* dctx = nullptr;
    EXPECT_FALSE(LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION)));
    std::vector<uint8_t> out(expected + 1);
    size_t outSize = out.size(), inSize = frame.size();
    const size_t rc = LZ4F_decompress(dctx, out.data(), &outSize, frame.data(), &inSize, nullptr);
    LZ4F_freeDecompressionContext(dctx);
    EXPECT_EQ(rc, 0u) << "frame not complete";
    EXPECT_EQ(inSize, frame.size());
    out.resize(outSize);
    return out;
}

// Pieces of odd sizes, and room smaller than a block, both ways against the library.
TEST(Lz4FrameStream, RoundTripsWithTheLibraryInAnyPieces) {
    // Sizes cover an empty frame, one byte, more than one 64 KB block of the library frames, and 3
    // bytes past one 4 MiB encoder block and input slice.
    for (size_t size : {size_t{0}, size_t{1}, size_t{70000}, size_t{(4u << 20) + 3}}) {
        SCOPED_TRACE(size);
        const auto plain = frameSample(size);
        for (const auto& [inStep, outStep] : {std::pair{size_t{1} << 20, size_t{1} << 18}, std::pair{size_t{4099}, size_t{777}}}) {
            if (size > 100000 && inStep < 100000) continue;  // small steps over 4 MiB only cost time
            // The encoder does not use maxOutput, hence 0.
            auto encoder = openLz4FrameStream(false, 0);
            ASSERT_TRUE(encoder);
            const auto packed = runInPieces(*encoder, plain, inStep, outStep);
            ASSERT_EQ(packed.status, CompressionStatus::End);
            EXPECT_TRUE(libraryDecode(packed.out, size) == plain);

            auto decoder = openLz4FrameStream(true, size_t{1} << 30);
            const auto back = runInPieces(*decoder, libraryFrame(plain), inStep, outStep);
            ASSERT_EQ(back.status, CompressionStatus::End);
            EXPECT_TRUE(back.out == plain);
        }
    }
}

TEST(Lz4FrameStream, DecoderRejectsBrokenInputAndKeepsItsLimit) {
    const auto plain = frameSample(100000);
    const auto frame = libraryFrame(plain);
    auto twice = frame;
    twice.insert(twice.end(), frame.begin(), frame.end());
    auto corrupt = frame;
    // Flips one bit in the middle of the frame; decoding must end in Error whether the block data
    // or a checksum no longer fits.
    corrupt[corrupt.size() / 2] ^= 0x40;
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        size_t limit;
        CompressionStatus status;
        bool overLimit;
    };
    // The two limit cases differ by one byte: plain.size() - 1 must trip the limit and
    // plain.size() must decode fully, so the limit is inclusive.
    const Case cases[] = {
        {"two frames", twice, size_t{1} << 30, CompressionStatus::End, false},
        {"nothing", {}, size_t{1} << 30, CompressionStatus::Error, false},
        {"cut short", std::vector<uint8_t>(frame.begin(), frame.end() - 1), size_t{1} << 30, CompressionStatus::Error, false},
        {"corrupt", corrupt, size_t{1} << 30, CompressionStatus::Error, false},
        {"no frame", std::vector<uint8_t>(32, 'x'), size_t{1} << 30, CompressionStatus::Error, false},
        {"over the limit", frame, plain.size() - 1, CompressionStatus::Error, true},
        {"at the limit", frame, plain.size(), CompressionStatus::End, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoder = openLz4FrameStream(true, c.limit);
        const auto r = runInPieces(*decoder, c.in, 5000, 3000);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(decoder->outputLimitReached(), c.overLimit);
        // Nothing past the limit may reach the caller, even on failure.
        if (c.overLimit) {
            EXPECT_LE(r.out.size(), c.limit);
        }
    }
}

}  // namespace
}  // namespace ox::detail
