#pragma once
// The compression stream behind the kit's compression operations: one
// incremental interface over raw DEFLATE (zlib), .xz (liblzma), LZ4 "bv41"
// and LZFSE. A caller hands input and output room, calls `process` until it
// reports End or Error, then `destroy`s the stream. Decoders stop with Error
// once they would produce more than their output limit, and every stream
// returns Error rather than Ok when it cannot make progress, so no caller can
// spin forever.
//
//   auto stream = ox::detail::CompressionStream::open(OXCompressionAlgorithm::ZLIB, true, 1 << 20);
//   std::span<const uint8_t> src = input; std::span<uint8_t> dst = chunk;
//   auto status = stream->process(src, dst, /*finalize=*/true);   // advances src and dst
//   stream->destroy();
//
// Threading: one stream may be used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kit/data/OXDataCompression.h"

namespace ox::detail {

enum class CompressionStatus { Ok, End, Error };

class CompressionStream {
public:
    virtual ~CompressionStream() = default;

    // Null when the library cannot set up the stream.
    static std::unique_ptr<CompressionStream> open(OXCompressionAlgorithm algorithm, bool decode,
                                                   std::size_t maxOutput = kOXMaximumDecompressedLength);

    // Consumes from the front of `src` and writes to the front of `dst`,
    // advancing both. `finalize` says no further input will follow.
    virtual CompressionStatus process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                                      bool finalize) = 0;
    // For streams that hold their whole output at once: takes all of `src` as
    // the final input and appends all output to `out` in one piece (End or
    // Error), as a `process` loop over chunks would. Streams that produce
    // output as they go return nullopt without touching anything.
    virtual std::optional<CompressionStatus> finish(std::span<const std::uint8_t>& /*src*/, Bytes& /*out*/) {
        return std::nullopt;
    }
    // Releases the library state; false when the library reports a failure.
    virtual bool destroy() = 0;

    // After Error: whether the decoder stopped because its output would have
    // passed the limit.
    virtual bool outputLimitReached() const { return false; }
    // After `finish` failed: the output the stream had made by then, as a
    // stream that hands out output as it goes would have delivered it.
    virtual std::size_t producedBeforeFailure() const { return 0; }
};

// The kit's whole-buffer loop (ox_dataUsingCompressionType) with its limits
// open: fuzzers and tests lower the output cap, and protected files accept a
// stream that decodes to nothing.
struct CompressionOptions {
    std::size_t maxOutput = kOXMaximumDecompressedLength;
    bool emptyOutputIsFailure = true;
    // When given, receives the largest room the output buffer ever had.
    std::size_t* largestOutputCapacity = nullptr;
};

// The room the output moves to when `needed` bytes no longer fit in
// `capacity`: doubling, never past `cap`, and straight to `cap` rather than
// past half of it. Every move then starts from at most half the cap, so the
// old buffer and the copy in the new one together stay within the cap.
std::size_t grownOutputCapacity(std::size_t capacity, std::size_t needed, std::size_t cap);
std::optional<Bytes> dataUsingCompression(std::span<const std::uint8_t> data, OXCompressionType type,
                                          OXCompressionOperation operation, const CompressionOptions& options,
                                          ErrorRef* error);

// Largest memory an .xz decoder may ask for (xz -9 needs 65 MiB).
inline constexpr std::uint64_t kXzDecoderMemoryLimit = std::uint64_t{128} << 20;

}  // namespace ox::detail
