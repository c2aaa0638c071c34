#pragma once
// LZFSE byte codec: reads every block kind of the format (raw "bvx-", LZVN
// "bvxn", compressed "bvx1"/"bvx2", end "bvx$") and writes the kinds the
// format's own encoder picks for an input of the given size: "bvx-" under 8
// bytes, one LZVN block under 4096 bytes, "bvx2" blocks from there on, and a
// single "bvx-" whenever coding would not save space. Decoding never trusts
// the input: truncated, corrupt or hostile streams give an error, and
// `maxOutput` caps the memory a stream can make us allocate.
//
//   std::vector<uint8_t> packed = ox::detail::lzfseEncode(bytes);
//   std::string why;
//   auto plain = ox::detail::lzfseDecode(packed, 64 << 20, &why);
//   if (!plain) log(why);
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

// Whole stream in, whole stream out. Bytes after the end block are ignored.
// Fails (nullopt, reason in *error when given) on malformed input, on a
// stream without an end block, and when the output would exceed maxOutput;
// *failure (when given) says how far it got.
std::optional<std::vector<uint8_t>> lzfseDecode(std::span<const uint8_t> in, size_t maxOutput,
                                                std::string* error = nullptr, DecodeFailure* failure = nullptr);

// Always succeeds; the result ends with "bvx$".
std::vector<uint8_t> lzfseEncode(std::span<const uint8_t> in);

// Streams for the kit's compression stream (see BufferedCodecStream.h).
BufferedCodecStream makeLzfseEncodeStream();
BufferedCodecStream makeLzfseDecodeStream(size_t maxOutput);
// The streams that work as the input arrives, in constant memory: the encoder
// codes slabs of 8 MiB, each able to copy from the 256 KiB before it (input
// under one slab gives lzfseEncode's stream); the decoder hands out each block
// as it arrives (see WindowedBlockDecoder.h).
std::unique_ptr<CompressionStream> openLzfseStreamEncoder();
std::unique_ptr<CompressionStream> openLzfseStreamDecoder(size_t maxOutput);

}  // namespace ox::detail
