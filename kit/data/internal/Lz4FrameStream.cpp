/*
 * Wraps liblz4's frame API as a CompressionStream in either direction, chosen by
 * openLz4FrameStream. The encoder writes the frame header into a staging buffer at init. Each
 * process call then alternates between two steps: draining staged bytes into the caller's room,
 * and refilling the buffer from at most 4 MiB of input, or from the end mark once input is empty
 * and finalize is set. The decoder passes the caller's spans straight to LZ4F_decompress, counts
 * what it produces against maxOutput and tracks whether input stopped on a frame boundary. In
 * both, a failure is sticky: after one Error every later process call returns Error.
 */
#include "kit/data/internal/Lz4FrameStream.h"

#include <lz4frame.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ox::detail {
namespace {

// Input handed to the encoder per call: its worst-case output (plus one
// buffered block) bounds the staging buffer. A whole block's worth given at
// once is coded straight from the caller's input, without a copy.
constexpr std::size_t kEncodeSlice = std::size_t{4} << 20;

// Zeroing first leaves every preference not set below, such as contentSize and autoFlush, at zero.
LZ4F_preferences_t toolPreferences() {
    LZ4F_preferences_t prefs;
    std::memset(&prefs, 0, sizeof prefs);
    prefs.frameInfo.blockSizeID = LZ4F_max4MB;
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    prefs.compressionLevel = 1;
    return prefs;
}

class Lz4FrameEncoder final : public CompressionStream {
public:
    ~Lz4FrameEncoder() override { destroy(); }

    // Must succeed before process is used; the factory drops the stream otherwise. The staging
    // buffer fits the worst-case output of one 4 MiB slice, or the frame header if that were
    // larger. It starts out holding the header, which the first process call hands out before any
    // data.
    bool init() {
        if (LZ4F_isError(LZ4F_createCompressionContext(&ctx_, LZ4F_VERSION))) return false;
        prefs_ = toolPreferences();
        staging_.resize(std::max<std::size_t>(LZ4F_compressBound(kEncodeSlice, &prefs_), LZ4F_HEADER_SIZE_MAX));
        const std::size_t n = LZ4F_compressBegin(ctx_, staging_.data(), staging_.size(), &prefs_);
        if (LZ4F_isError(n)) return false;
        pending_ = n;
        return true;
    }

    CompressionStatus process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                              bool finalize) override {
        if (!ctx_ || failed_) return CompressionStatus::Error;
        for (;;) {
            // Each pass first empties what is staged; the buffer is refilled only once all of it
            // has reached the caller, so staged bytes are never overwritten.
            drain(dst);
            if (delivered_ < pending_) return CompressionStatus::Ok;  // the caller's room is full
            if (ended_) return CompressionStatus::End;
            // All staged output is out, so the buffer can be reused from its start.
            delivered_ = pending_ = 0;
            std::size_t n = 0;
            if (!src.empty()) {
                const std::size_t take = std::min(src.size(), kEncodeSlice);
                // compressUpdate may stage nothing (n = 0) while liblz4 holds a partial block
                // internally; the loop then asks for more input or, when finalizing, for the end.
                n = LZ4F_compressUpdate(ctx_, staging_.data(), staging_.size(), src.data(), take, nullptr);
                if (!LZ4F_isError(n)) src = src.subspan(take);
            } else if (finalize) {
                // Writes any block still held, the end mark and the content checksum; ended_ makes
                // the pass after these are drained return End.
                n = LZ4F_compressEnd(ctx_, staging_.data(), staging_.size(), nullptr);
                ended_ = true;
            } else {
                return CompressionStatus::Ok;  // wants more input
            }
            if (LZ4F_isError(n)) {
                failed_ = true;
                return CompressionStatus::Error;
            }
            pending_ = n;
        }
    }

    bool destroy() override {
        if (ctx_) LZ4F_freeCompressionContext(ctx_);
        ctx_ = nullptr;
        return true;
    }

private:
    // Copies as much staged output as dst can take and advances both the staged read position and
    // dst.
    void drain(std::span<std::uint8_t>& dst) {
        const std::size_t n = std::min(dst.size(), pending_ - delivered_);
        if (n) std::memcpy(dst.data(), staging_.data() + delivered_, n);
        delivered_ += n;
        dst = dst.subspan(n);
    }

    LZ4F_cctx* ctx_ = nullptr;
    LZ4F_preferences_t prefs_{};
    std::vector<std::uint8_t> staging_;
    // pending_ is how many bytes of staging_ hold output, and delivered_ how many of those the
    // caller has already received.
    std::size_t pending_ = 0, delivered_ = 0;
    bool ended_ = false, failed_ = false;
};

class Lz4FrameDecoder final : public CompressionStream {
public:
    // maxOutput bounds the total decoded bytes over the stream's whole life, across all frames.
    explicit Lz4FrameDecoder(std::size_t maxOutput) : maxOutput_(maxOutput) {}
    ~Lz4FrameDecoder() override { destroy(); }

    bool init() { return !LZ4F_isError(LZ4F_createDecompressionContext(&ctx_, LZ4F_VERSION)); }

    CompressionStatus process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                              bool finalize) override {
        if (!ctx_ || failed_) return CompressionStatus::Error;
        for (;;) {
            // One byte of room past the limit shows that the stream would pass it.
            const std::size_t left = maxOutput_ - produced_;
            const std::size_t room = dst.size() <= left ? dst.size() : left + 1;
            // Example: limit 100, 98 produced, 3000 bytes of room gives left = 2 and room = 3; a
            // third byte out means the data exceeds the limit, and dst then advances by only the 2
            // allowed bytes.
            std::size_t outSize = room, inSize = src.size();
            // inSize and outSize come back as the bytes actually consumed and produced; the return
            // value is liblz4's hint of input still wanted, 0 once a frame is complete.
            const std::size_t hint = LZ4F_decompress(ctx_, dst.data(), &outSize, src.data(), &inSize, nullptr);
            if (LZ4F_isError(hint)) {
                failed_ = true;
                return CompressionStatus::Error;
            }
            src = src.subspan(inSize);
            if (outSize > left) {  // the byte past the limit is not handed out
                dst = dst.subspan(left);
                failed_ = overLimit_ = true;
                return CompressionStatus::Error;
            }
            dst = dst.subspan(outSize);
            produced_ += outSize;
            // Only a call that made progress updates the frame state, so an idle call cannot clear
            // the record of a finished frame.
            if (inSize || outSize) {
                sawFrame_ = true;
                // 0: a frame has ended and its output is all out; the next may follow.
                betweenFrames_ = hint == 0;
            }
            // The caller's room is full; output may still be pending in the context or in the
            // remaining input.
            if (dst.empty()) return CompressionStatus::Ok;
            // No progress although room remained: input that liblz4 did not take in this state is
            // treated as malformed.
            if (inSize == 0 && outSize == 0) {
                if (!src.empty()) {
                    failed_ = true;
                    return CompressionStatus::Error;
                }
                if (!finalize) return CompressionStatus::Ok;
                // End needs input to stop exactly at a frame boundary after at least one frame;
                // concatenated frames pass because each frame's end sets betweenFrames_ again.
                if (betweenFrames_ && sawFrame_) return CompressionStatus::End;
                failed_ = true;  // cut short, or no frame at all
                return CompressionStatus::Error;
            }
        }
    }

    bool destroy() override {
        if (ctx_) LZ4F_freeDecompressionContext(ctx_);
        ctx_ = nullptr;
        return true;
    }

    bool outputLimitReached() const override { return overLimit_; }

private:
    LZ4F_dctx* ctx_ = nullptr;
    std::size_t maxOutput_;
    std::size_t produced_ = 0;
    // sawFrame_: some input or output has passed; betweenFrames_: the last call that made progress
    // finished a frame; overLimit_ is what outputLimitReached reports.
    bool sawFrame_ = false, betweenFrames_ = false, failed_ = false, overLimit_ = false;
};

}  // namespace

// Returns null if liblz4 cannot create a context or write the frame header; maxOutput is used only
// when decoding.
std::unique_ptr<CompressionStream> openLz4FrameStream(bool decode, std::size_t maxOutput) {
    if (decode) {
        auto stream = std::make_unique<Lz4FrameDecoder>(maxOutput);
        if (!stream->init()) return nullptr;
        return stream;
    }
    auto stream = std::make_unique<Lz4FrameEncoder>();
    if (!stream->init()) return nullptr;
    return stream;
}

}  // namespace ox::detail
