#include "kit/data/internal/Lz4Block.h"

#include "kit/data/internal/WindowedBlockDecoder.h"

#include <lz4.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>

namespace ox::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "the stream is little-endian; add byte swaps");

constexpr uint32_t kMagicCompressed = 0x31347662;  // "bv41"
constexpr uint32_t kMagicRaw = 0x2D347662;         // "bv4-"
constexpr uint32_t kMagicEnd = 0x24347662;         // "bv4$"

constexpr size_t kBlockSize = 65536;  // input bytes per block
constexpr size_t kWindow = 65536;     // LZ4 offsets stay below this

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void append32(std::vector<uint8_t>& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

}  // namespace

std::optional<std::vector<uint8_t>> bv41Decode(std::span<const uint8_t> in, size_t maxOutput, std::string* error,
                                               DecodeFailure* failure) {
    auto reject = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    bool overLimit = false;
    auto rejectOverLimit = [&] {
        overLimit = true;
        return reject("output exceeds the size limit");
    };
    size_t pos = 0;  // output so far, in the current walk
    std::vector<uint8_t> out;
    // Two walks over the blocks: the first checks the framing and adds up the
    // output size, so that the output is allocated once and within the limit;
    // the second decodes. The output grows block by block inside that
    // allocation, so each block's zero fill is still in cache when decoding
    // overwrites it, and stored blocks are copied without one.
    auto walk = [&](bool decode) {
        pos = 0;
        const uint8_t* p = in.data();
        const uint8_t* const end = in.data() + in.size();
        auto claim = [&](size_t n) { return n <= maxOutput && pos <= maxOutput - n; };
        for (;;) {
            const size_t avail = size_t(end - p);
            if (avail < 4) return reject("truncated stream: no end-of-stream block");
            const uint32_t magic = load32(p);
            if (magic == kMagicEnd) break;
            if (magic == kMagicRaw) {
                if (avail < 8) return reject("truncated bv4- header");
                const uint32_t n = load32(p + 4);
                if (avail - 8 < n) return reject("truncated bv4- block");
                if (!claim(n)) return rejectOverLimit();
                if (decode) out.insert(out.end(), p + 8, p + 8 + n);
                pos += n;
                p += 8 + size_t(n);
            } else if (magic == kMagicCompressed) {
                if (avail < 12) return reject("truncated bv41 header");
                const uint32_t decoded = load32(p + 4);
                const uint32_t encoded = load32(p + 8);
                if (avail - 12 < encoded) return reject("truncated bv41 block");
                if (decoded > uint32_t(INT_MAX) || encoded > uint32_t(INT_MAX)) return reject("bv41 block too large");
                // LZ4 cannot expand more than 255 times; larger claims are corrupt.
                if (uint64_t(decoded) > uint64_t(encoded) * 255 + 16)
                    return reject("bv41 block claims an impossible size");
                if (!claim(decoded)) return rejectOverLimit();
                if (decode) {
                    out.resize(pos + decoded);
                    const size_t dictSize = std::min(pos, kWindow);
                    char* dst = reinterpret_cast<char*>(out.data() + pos);
                    const int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(p + 12), dst,
                                                                  int(encoded), int(decoded), dst - dictSize,
                                                                  int(dictSize));
                    if (got < 0 || uint32_t(got) != decoded) return reject("corrupt bv41 block");
                }
                pos += decoded;
                p += 12 + size_t(encoded);
            } else {
                return reject("unknown block magic");
            }
        }
        if (!decode) out.reserve(pos);
        return true;
    };
    if (!walk(false) || !walk(true)) {
        if (failure) *failure = {pos, overLimit};
        return std::nullopt;
    }
    return out;
}

std::vector<uint8_t> bv41Encode(std::span<const uint8_t> in) {
    const size_t blocks = (in.size() + kBlockSize - 1) / kBlockSize;
    std::vector<uint8_t> out;
    // Half the input and the headers: text fits without moving the output.
    out.reserve(in.size() / 2 + blocks * 12 + 4);
    auto stream = std::unique_ptr<LZ4_stream_t, int (*)(LZ4_stream_t*)>(LZ4_createStream(), LZ4_freeStream);
    if (!stream) throw std::bad_alloc();
    const int bound = LZ4_compressBound(int(kBlockSize));
    // One block's worst case, reused while it is hot in cache; reserving that
    // worst case inside the output would zero-fill it for every block and
    // outgrow the reservation at the last one.
    const std::unique_ptr<uint8_t[]> packed(new uint8_t[size_t(bound)]);
    for (size_t start = 0; start < in.size(); start += kBlockSize) {
        const size_t n = std::min(kBlockSize, in.size() - start);
        // The input stays in place, so each block may refer back into the one before.
        const int written = LZ4_compress_fast_continue(
            stream.get(), reinterpret_cast<const char*>(in.data() + start), reinterpret_cast<char*>(packed.get()),
            int(n), bound, 1);
        if (written > 0 && size_t(written) < n) {
            append32(out, kMagicCompressed);
            append32(out, uint32_t(n));
            append32(out, uint32_t(written));
            out.insert(out.end(), packed.get(), packed.get() + written);
        } else {
            // Stored: the bytes still serve as history for the next block.
            append32(out, kMagicRaw);
            append32(out, uint32_t(n));
            out.insert(out.end(), in.begin() + ptrdiff_t(start), in.begin() + ptrdiff_t(start + n));
        }
    }
    append32(out, kMagicEnd);
    return out;
}

// Blocks are laid one after another in a window, so each block sits right
// behind the one before, as in the whole-buffer encoder; when the window is
// full, the last 64 KiB move to its front (LZ4_saveDict) as the history.
constexpr size_t kEncoderWindowBlocks = 16;

struct Bv41Encoder::State {
    std::unique_ptr<LZ4_stream_t, int (*)(LZ4_stream_t*)> stream{LZ4_createStream(), LZ4_freeStream};
    std::unique_ptr<uint8_t[]> window{new uint8_t[(kEncoderWindowBlocks + 1) * kBlockSize]};
    std::unique_ptr<uint8_t[]> packed{new uint8_t[size_t(LZ4_compressBound(int(kBlockSize)))]};
    size_t start = 0;   // where the block being filled begins
    size_t filled = 0;  // its bytes so far
};

Bv41Encoder::Bv41Encoder() : state_(new State) {
    if (!state_->stream) {
        delete state_;
        throw std::bad_alloc();
    }
}

Bv41Encoder::~Bv41Encoder() { delete state_; }

void Bv41Encoder::add(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
    while (!in.empty()) {
        const size_t n = std::min(kBlockSize - state_->filled, in.size());
        std::memcpy(state_->window.get() + state_->start + state_->filled, in.data(), n);
        state_->filled += n;
        in = in.subspan(n);
        if (state_->filled == kBlockSize) flushBlock(out);
    }
}

void Bv41Encoder::flushBlock(std::vector<uint8_t>& out) {
    const size_t n = state_->filled;
    if (n == 0) return;
    const uint8_t* block = state_->window.get() + state_->start;
    const int bound = LZ4_compressBound(int(kBlockSize));
    const int written = LZ4_compress_fast_continue(state_->stream.get(), reinterpret_cast<const char*>(block),
                                                   reinterpret_cast<char*>(state_->packed.get()), int(n), bound, 1);
    if (written > 0 && size_t(written) < n) {
        append32(out, kMagicCompressed);
        append32(out, uint32_t(n));
        append32(out, uint32_t(written));
        out.insert(out.end(), state_->packed.get(), state_->packed.get() + written);
    } else {
        append32(out, kMagicRaw);
        append32(out, uint32_t(n));
        out.insert(out.end(), block, block + n);
    }
    state_->start += n;
    state_->filled = 0;
    if (state_->start + kBlockSize > (kEncoderWindowBlocks + 1) * kBlockSize) {
        state_->start = size_t(LZ4_saveDict(state_->stream.get(), reinterpret_cast<char*>(state_->window.get()),
                                            int(kBlockSize)));
    }
}

void Bv41Encoder::finish(std::vector<uint8_t>& out) {
    flushBlock(out);
    append32(out, kMagicEnd);
}

BufferedCodecStream makeBv41EncodeStream() {
    return BufferedCodecStream([](std::span<const uint8_t> in, std::string*, DecodeFailure*) {
        return std::optional<std::vector<uint8_t>>(bv41Encode(in));
    });
}

BufferedCodecStream makeBv41DecodeStream(size_t maxOutput) {
    return BufferedCodecStream([maxOutput](std::span<const uint8_t> in, std::string* error, DecodeFailure* failure) {
        return bv41Decode(in, maxOutput, error, failure);
    });
}

namespace {

class Bv41StreamDecoder final : public WindowedBlockDecoder {
public:
    explicit Bv41StreamDecoder(size_t maxOutput)
        : WindowedBlockDecoder(kWindow, 0, maxOutput, kMagicEnd, kMagicRaw) {}

protected:
    Block inspectCoded(uint32_t magic, const uint8_t* p, size_t avail) override {
        Block b;
        if (magic == kMagicCompressed) {
            if (avail < 12) return b;
            const uint32_t decoded = load32(p + 4), encoded = load32(p + 8);
            b = {Block::Coded, 12, encoded, decoded};
            // LZ4 cannot expand more than 255 times; larger claims are corrupt.
            if (decoded > uint32_t(INT_MAX) || encoded > uint32_t(INT_MAX) ||
                uint64_t(decoded) > uint64_t(encoded) * 255 + 16) {
                b.kind = Block::Bad;
            }
        } else {
            b.kind = Block::Bad;
        }
        return b;
    }

    bool decode(const uint8_t* block, const Block& b, uint8_t* out, size_t pos) override {
        const size_t dictSize = std::min(pos, kWindow);
        char* dst = reinterpret_cast<char*>(out + pos);
        const int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(block + 12), dst,
                                                      int(b.payloadSize), int(b.rawSize), dst - dictSize,
                                                      int(dictSize));
        return got >= 0 && size_t(got) == b.rawSize;
    }
};

}  // namespace

std::unique_ptr<CompressionStream> openBv41StreamDecoder(size_t maxOutput) {
    return std::make_unique<Bv41StreamDecoder>(maxOutput);
}

}  // namespace ox::detail
