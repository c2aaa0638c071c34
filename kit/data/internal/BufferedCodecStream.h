#pragma once
// Adapts a whole-buffer byte codec to the process/finalize shape of a
// compression stream: input given to `process` is collected, the codec runs
// once when the caller finalizes, and its output is then handed out in pieces
// as large as the caller's destination allows, or in one piece by `finish`.
// The LZFSE and "bv41" codecs are whole-buffer transforms, so the kit's
// compression stream drives them through this.
//
//   auto stream = ox::detail::makeLzfseDecodeStream(64 << 20);
//   std::span<const uint8_t> src = input;
//   std::span<uint8_t> dst = chunk;
//   auto status = stream.process(src, dst, /*finalize=*/true);
//   // src is consumed; dst now starts after the bytes written.
//
// Threading: one stream may be used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ox::detail {

// How far a failed decode got: the output of the blocks that decoded before
// the failure (a stream decoder would have handed those out), and whether the
// output cap is what stopped it.
struct DecodeFailure {
    size_t produced = 0;
    bool outputLimit = false;
};

enum class CodecStatus {
    Ok,     // more output may follow: call again (with room, after finalizing)
    End,    // all output has been delivered
    Error,  // the codec failed; `error()` says why; further calls keep failing
};

class BufferedCodecStream {
public:
    using Transform = std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> in,
                                                                        std::string* error, DecodeFailure* failure)>;

    explicit BufferedCodecStream(Transform transform);

    // Takes all of `src` (advancing it to its end) and writes pending output to
    // the front of `dst` (advancing it past what was written). Output appears
    // only once `finalize` has been passed; End comes when every byte is out.
    CodecStatus process(std::span<const uint8_t>& src, std::span<uint8_t>& dst, bool finalize);

    // `process` with finalize and unlimited room: takes all of `src` as the
    // last input and appends every undelivered output byte to `out` (moving
    // the codec's buffer when `out` is empty). Returns End or Error.
    CodecStatus finish(std::span<const uint8_t>& src, std::vector<uint8_t>& out);

    const std::string& error() const { return error_; }
    // After Error from the codec itself.
    const DecodeFailure& failure() const { return failure_; }

private:
    // Runs the codec on the collected input followed by `src`; false on failure.
    bool transform(std::span<const uint8_t>& src);

    Transform transform_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    size_t delivered_ = 0;
    bool transformed_ = false;
    bool failed_ = false;
    std::string error_;
    DecodeFailure failure_;
};

}  // namespace ox::detail
