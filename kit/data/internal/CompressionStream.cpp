/*
 * Wraps four compression libraries behind CompressionStream: zlib as raw DEFLATE, liblzma as .xz,
 * and the whole-buffer LZ4 ("bv41") and LZFSE codecs through BufferedCodecStream. open picks the
 * stream, and returns null when a library stream fails to initialise. Decoders take a maximum
 * output size and report crossing it through outputLimitReached. grownOutputCapacity computes a
 * doubling buffer capacity bounded by a cap.
 */
#include "kit/data/internal/CompressionStream.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "kit/data/internal/BufferedCodecStream.h"
#include "kit/data/internal/Lz4Block.h"
#include "kit/data/internal/Lzfse.h"

namespace ox::detail {
namespace {

// zlib counts in uInt: bigger spans are offered in slices.
constexpr std::size_t kZlibSlice = UINT_MAX;

// Raw DEFLATE at level 5, a 32 KiB window and no header or checksum.
class ZlibStream final : public CompressionStream {
public:
    ZlibStream(bool decode, std::size_t maxOutput) : decode_(decode), maxOutput_(maxOutput) {}
    ~ZlibStream() override { destroy(); }

    // -MAX_WBITS selects raw DEFLATE with the largest window and no header or trailer; process
    // fails until init has succeeded.
    bool init() {
        const int rc = decode_ ? inflateInit2(&z_, -MAX_WBITS)
                               : deflateInit2(&z_, 5, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        live_ = rc == Z_OK;
        return live_;
    }

    // Runs the library until the output is full, the stream ends or a call
    // makes no progress, so Ok with room left means the input ran dry.
    CompressionStatus process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                              bool finalize) override {
        if (!live_) return CompressionStatus::Error;
        for (;;) {
            // Slicing keeps the uInt counts from truncating. With 5 GiB of input on a 64-bit
            // size_t, the first pass offers UINT_MAX bytes; since more input follows, last is
            // false and deflate runs with Z_NO_FLUSH.
            const std::size_t inSlice = std::min(src.size(), kZlibSlice);
            const std::size_t outSlice = std::min(dst.size(), kZlibSlice);
            z_.next_in = const_cast<Bytef*>(src.data());
            z_.avail_in = static_cast<uInt>(inSlice);
            z_.next_out = dst.data();
            z_.avail_out = static_cast<uInt>(outSlice);
            // More input waiting beyond this slice means this is not the end yet.
            const bool last = finalize && inSlice == src.size();
            // Inflate ignores finalize; the decoder ends only when it meets the stream's final
            // block.
            const int rc = decode_ ? inflate(&z_, Z_NO_FLUSH) : deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t consumed = inSlice - z_.avail_in;
            const std::size_t produced = outSlice - z_.avail_out;
            src = src.subspan(consumed);
            dst = dst.subspan(produced);
            produced_ += produced;
            // produced_ accumulates over calls, so the cap applies to the whole stream. The check
            // follows the write, so dst may already hold the bytes that crossed it.
            if (decode_ && produced_ > maxOutput_) {
                overLimit_ = true;
                return CompressionStatus::Error;
            }
            if (rc == Z_STREAM_END) return CompressionStatus::End;
            // Z_BUF_ERROR only says that no progress was possible.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return CompressionStatus::Error;
            // A full destination stops the loop with Ok even when input remains; the caller
            // resumes with more room.
            if (dst.empty()) return CompressionStatus::Ok;
            if (consumed == 0 && produced == 0) {
                // Stuck with room to write: truncated input, or nothing to do.
                return src.empty() ? CompressionStatus::Ok : CompressionStatus::Error;
            }
        }
    }

    bool destroy() override {
        if (!live_) return true;
        live_ = false;
        const int rc = decode_ ? inflateEnd(&z_) : deflateEnd(&z_);
        // deflateEnd reports Z_DATA_ERROR when the stream was left unfinished:
        // the memory is freed all the same.
        return rc == Z_OK || rc == Z_DATA_ERROR;
    }

    bool outputLimitReached() const override { return overLimit_; }

private:
    z_stream z_{};
    bool decode_;
    bool live_ = false;
    std::size_t maxOutput_;
    std::size_t produced_ = 0;
    bool overLimit_ = false;
};

// .xz container: preset 6 with a CRC64 check, as the xz tool writes by default.
class XzStream final : public CompressionStream {
public:
    XzStream(bool decode, std::size_t maxOutput) : decode_(decode), maxOutput_(maxOutput) {}
    ~XzStream() override { destroy(); }

    bool init() {
        // LZMA_CONCATENATED lets one decoder read several .xz streams in a row;
        // kXzDecoderMemoryLimit is the decoder's memory limit.
        const lzma_ret rc = decode_ ? lzma_stream_decoder(&s_, kXzDecoderMemoryLimit, LZMA_CONCATENATED)
                                    : lzma_easy_encoder(&s_, 6, LZMA_CHECK_CRC64);
        live_ = rc == LZMA_OK;
        return live_;
    }

    CompressionStatus process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                              bool finalize) override {
        if (!live_) return CompressionStatus::Error;
        for (;;) {
            s_.next_in = src.data();
            // liblzma counts in size_t, so the spans are passed whole without slicing.
            s_.avail_in = src.size();
            s_.next_out = dst.data();
            s_.avail_out = dst.size();
            // Unlike the zlib decoder, the xz decoder also receives finalize, as LZMA_FINISH.
            const lzma_ret rc = lzma_code(&s_, finalize ? LZMA_FINISH : LZMA_RUN);
            const std::size_t consumed = src.size() - s_.avail_in;
            const std::size_t produced = dst.size() - s_.avail_out;
            src = src.subspan(consumed);
            dst = dst.subspan(produced);
            // The cap is compared with liblzma's running total_out, which covers all earlier
            // calls.
            if (decode_ && s_.total_out > maxOutput_) {
                overLimit_ = true;
                return CompressionStatus::Error;
            }
            if (rc == LZMA_STREAM_END) return CompressionStatus::End;
            if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return CompressionStatus::Error;
            if (dst.empty()) return CompressionStatus::Ok;
            if (consumed == 0 && produced == 0) {
                return src.empty() ? CompressionStatus::Ok : CompressionStatus::Error;
            }
        }
    }

    bool destroy() override {
        // live_ guards lzma_end, so the destructor after an explicit destroy does nothing.
        if (live_) lzma_end(&s_);
        live_ = false;
        return true;
    }

    bool outputLimitReached() const override { return overLimit_; }

private:
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool decode_;
    bool live_ = false;
    std::size_t maxOutput_;
    bool overLimit_ = false;
};

// The whole-buffer codecs (LZFSE, LZ4 "bv41").
class CodecStream final : public CompressionStream {
public:
    explicit CodecStream(BufferedCodecStream codec) : codec_(std::move(codec)) {}

    CompressionStatus process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                              bool finalize) override {
        // The codec's statuses map one to one; any other value also ends as Error.
        switch (codec_.process(src, dst, finalize)) {
            case CodecStatus::Ok: return CompressionStatus::Ok;
            case CodecStatus::End: return CompressionStatus::End;
            case CodecStatus::Error: break;
        }
        return CompressionStatus::Error;
    }
    // The codec's output buffer becomes the caller's: no chunk copies.
    std::optional<CompressionStatus> finish(std::span<const std::uint8_t>& src, Bytes& out) override {
        // Any outcome other than End becomes Error; BufferedCodecStream::finish returns only End
        // or Error.
        return codec_.finish(src, out) == CodecStatus::End ? CompressionStatus::End : CompressionStatus::Error;
    }
    bool destroy() override { return true; }
    // Both answers come from the codec's failure record, which is filled only when the codec
    // itself failed.
    bool outputLimitReached() const override { return codec_.failure().outputLimit; }
    std::size_t producedBeforeFailure() const override { return codec_.failure().produced; }

private:
    BufferedCodecStream codec_;
};

template <class S>
std::unique_ptr<CompressionStream> openLibraryStream(bool decode, std::size_t maxOutput) {
    auto stream = std::make_unique<S>(decode, maxOutput);
    // On a failed init the object is destroyed here; its destroy sees live_ false and skips the
    // library's end call.
    if (!stream->init()) return nullptr;
    return stream;
}

}  // namespace

// Doubles the capacity, but jumps to cap once past half of it, and never returns less than needed.
// With cap 1000: capacity 100 and needed 150 give 200; capacity 300 doubles to 600, which is past
// 500, so 1000; capacity 600 gives 1000 directly; needed 1200 returns 1200.
std::size_t grownOutputCapacity(std::size_t capacity, std::size_t needed, std::size_t cap) {
    std::size_t next = capacity > cap / 2 ? cap : std::max(needed, capacity * 2);
    if (next > cap / 2) next = cap;
    return std::max(next, needed);
}

std::unique_ptr<CompressionStream> CompressionStream::open(OXCompressionAlgorithm algorithm, bool decode,
                                                           std::size_t maxOutput) {
    switch (algorithm) {
        case OXCompressionAlgorithm::ZLIB: return openLibraryStream<ZlibStream>(decode, maxOutput);
        case OXCompressionAlgorithm::LZMA: return openLibraryStream<XzStream>(decode, maxOutput);
        case OXCompressionAlgorithm::LZ4:
            // Encoders take no output cap; maxOutput bounds only the decoders.
            return std::make_unique<CodecStream>(decode ? makeBv41DecodeStream(maxOutput) : makeBv41EncodeStream());
        case OXCompressionAlgorithm::LZFSE:
            return std::make_unique<CodecStream>(decode ? makeLzfseDecodeStream(maxOutput)
                                                        : makeLzfseEncodeStream());
    }
    // Reached only for a value outside the listed algorithms.
    return nullptr;
}

}  // namespace ox::detail
