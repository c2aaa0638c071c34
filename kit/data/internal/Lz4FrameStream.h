#pragma once
// The .lz4 frame format (the files of the lz4 command-line tool) as a
// compression stream, on liblz4's frame API. Unlike the kit's "bv41" block
// framing it carries its own checksums, and both directions work in constant
// memory. The encoder writes what the tool writes by default (4 MiB
// independent blocks, level 1, a content checksum); the decoder reads any
// conforming frame, one after another when frames are concatenated, and skips
// skippable frames. An input that ends inside a frame, or holds no frame at
// all, is an error.
//
//   auto stream = ox::detail::openLz4FrameStream(/*decode=*/true, 1 << 30);
//   std::span<const uint8_t> src = packed; std::span<uint8_t> dst = room;
//   auto status = stream->process(src, dst, /*finalize=*/true);  // End once all is out
//
// Threading: one stream may be used by one thread at a time.

#include <cstddef>
#include <memory>

#include "kit/data/internal/CompressionStream.h"

namespace ox::detail {

// Null when liblz4 cannot set up its context. A decoder stops with Error once
// it would produce more than maxOutput bytes.
std::unique_ptr<CompressionStream> openLz4FrameStream(bool decode, std::size_t maxOutput);

}  // namespace ox::detail
