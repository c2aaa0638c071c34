#pragma once
// LZ4 in "bv41" block framing: a sequence of blocks, each either LZ4 block
// data ("bv41", decoded size, encoded size, payload), stored bytes ("bv4-",
// size, bytes) or the end marker ("bv4$"). Blocks may copy from the 64 KiB of
// output before them, whatever kind produced it. The encoder writes blocks of
// at most 65536 input bytes, each linked to the one before, and stores a block
// as "bv4-" when LZ4 would not shrink it; empty input is just "bv4$".
//
//   std::vector<uint8_t> packed = ox::detail::bv41Encode(bytes);
//   std::string why;
//   auto plain = ox::detail::bv41Decode(packed, 64 << 20, &why);
//
// Threading: the functions are stateless and may run on any thread at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/data/internal/BufferedCodecStream.h"
#include "kit/data/internal/CompressionStream.h"

namespace ox::detail {

// Whole stream in, whole stream out. Bytes after "bv4$" are ignored. Fails
// (nullopt, reason in *error when given) on malformed input, on a stream
// without "bv4$", and when the output would exceed maxOutput; *failure (when
// given) says how far it got.
std::optional<std::vector<uint8_t>> bv41Decode(std::span<const uint8_t> in, size_t maxOutput,
                                               std::string* error = nullptr, DecodeFailure* failure = nullptr);

// Always succeeds; the result ends with "bv4$".
std::vector<uint8_t> bv41Encode(std::span<const uint8_t> in);

// The encoder for input that arrives in pieces, in constant memory: the
// result is a valid "bv41" stream of the same blocks (each linked to the one
// before) that bv41Decode reads back to the whole input.
//
//   ox::detail::Bv41Encoder encoder;
//   encoder.add(piece, out);   // appends finished blocks to out
//   encoder.finish(out);       // the last block and "bv4$"
class Bv41Encoder {
public:
    Bv41Encoder();
    ~Bv41Encoder();
    Bv41Encoder(const Bv41Encoder&) = delete;
    Bv41Encoder& operator=(const Bv41Encoder&) = delete;

    void add(std::span<const uint8_t> in, std::vector<uint8_t>& out);
    void finish(std::vector<uint8_t>& out);

private:
    void flushBlock(std::vector<uint8_t>& out);
    struct State;
    State* state_;
};

// Streams for the kit's compression stream (see BufferedCodecStream.h).
BufferedCodecStream makeBv41EncodeStream();
BufferedCodecStream makeBv41DecodeStream(size_t maxOutput);
// The decoder that hands out each block as it arrives, in constant memory
// (see WindowedBlockDecoder.h).
std::unique_ptr<CompressionStream> openBv41StreamDecoder(size_t maxOutput);

}  // namespace ox::detail
