/*
 * Collects input until finalization, runs the whole-buffer transform once, then hands out its
 * output in destination-sized pieces through process or all at once through finish. After the
 * transform has run, further input or a codec failure leaves the stream in a lasting error state.
 */
#include "kit/data/internal/BufferedCodecStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ox::detail {

BufferedCodecStream::BufferedCodecStream(Transform transform) : transform_(std::move(transform)) {}

bool BufferedCodecStream::transform(std::span<const uint8_t>& src) {
    std::optional<std::vector<uint8_t>> result;
    if (input_.empty()) {
        // All input came in this one call: the codec reads it in place.
        result = transform_(src, &error_, &failure_);
    } else {
        input_.insert(input_.end(), src.begin(), src.end());
        result = transform_(input_, &error_, &failure_);
        // Swapping with an empty vector releases the collected input's memory, which clear would
        // keep.
        std::vector<uint8_t>().swap(input_);
    }
    // src is marked consumed in both branches, failure included.
    src = src.subspan(src.size());
    transformed_ = true;
    if (!result) {
        failed_ = true;
        // The codec may fail without a message; the generic text keeps error() non-empty after
        // Error.
        if (error_.empty()) error_ = "codec failed";
        return false;
    }
    output_ = std::move(*result);
    return true;
}

CodecStatus BufferedCodecStream::process(std::span<const uint8_t>& src, std::span<uint8_t>& dst,
                                         bool finalize) {
    if (failed_) return CodecStatus::Error;
    // Before finalize, input is only appended and no output can appear, so dst is left untouched.
    if (!transformed_) {
        if (!finalize) {
            input_.insert(input_.end(), src.begin(), src.end());
            src = src.subspan(src.size());
            return CodecStatus::Ok;
        }
        if (!transform(src)) return CodecStatus::Error;
    } else if (!src.empty()) {
        // Input after the end of the stream cannot be honoured.
        failed_ = true;
        error_ = "input given after the stream was finalized";
        return CodecStatus::Error;
    }
    // Example: 10 output bytes with 4-byte destinations give Ok after 4, Ok after 8, and End after
    // 10. Later calls find an empty buffer and return End again.
    const size_t n = std::min(dst.size(), output_.size() - delivered_);
    if (n > 0) std::memcpy(dst.data(), output_.data() + delivered_, n);
    delivered_ += n;
    dst = dst.subspan(n);
    if (delivered_ < output_.size()) return CodecStatus::Ok;
    std::vector<uint8_t>().swap(output_);
    delivered_ = 0;
    return CodecStatus::End;
}

CodecStatus BufferedCodecStream::finish(std::span<const uint8_t>& src, std::vector<uint8_t>& out) {
    if (failed_) return CodecStatus::Error;
    if (!transformed_) {
        if (!transform(src)) return CodecStatus::Error;
    } else if (!src.empty()) {
        failed_ = true;
        error_ = "input given after the stream was finalized";
        return CodecStatus::Error;
    }
    // When nothing has been delivered and out is empty, the buffer is moved by swap instead of
    // copied.
    if (out.empty() && delivered_ == 0) {
        out.swap(output_);
    } else {
        out.insert(out.end(), output_.begin() + static_cast<std::ptrdiff_t>(delivered_), output_.end());
    }
    std::vector<uint8_t>().swap(output_);
    delivered_ = 0;
    return CodecStatus::End;
}

}  // namespace ox::detail
