#pragma once
// For the codec tests: drives a compression stream as oxkit's chunked reads
// and writes do, inStep input bytes and outStep bytes of room per call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/data/internal/CompressionStream.h"

namespace ox::detail::testing {

struct PiecesRun {
    CompressionStatus status;  // Ok: the input ran out before the stream ended
    std::vector<uint8_t> out;
};

inline PiecesRun runInPieces(CompressionStream& stream, const std::vector<uint8_t>& in, size_t inStep, size_t outStep) {
    PiecesRun r{CompressionStatus::Ok, {}};
    std::vector<uint8_t> room(outStep);
    size_t at = 0;
    for (;;) {
        const size_t take = std::min(inStep, in.size() - at);
        std::span<const uint8_t> src(in.data() + at, take);
        const bool finalize = at + take == in.size();
        for (;;) {
            std::span<uint8_t> dst(room);
            r.status = stream.process(src, dst, finalize);
            r.out.insert(r.out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(room.size() - dst.size()));
            if (r.status != CompressionStatus::Ok) return r;
            if (src.empty() && !dst.empty()) break;
        }
        at += take;
        if (finalize) return r;
    }
}

}  // namespace ox::detail::testing
