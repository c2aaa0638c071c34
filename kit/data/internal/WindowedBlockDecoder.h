#pragma once
// The streaming shape of the kit's block formats ("bv41" LZ4 and LZFSE): a
// stream of blocks, each stored bytes, coded bytes that may copy from a
// bounded window of earlier output, or the end marker. The decoder gathers
// one coded block at a time (reading it in place when the caller's input holds
// it whole), decodes it behind the window it may copy from, and hands the
// output out as the caller's room allows; stored blocks pass through in
// pieces. Memory is the window, the largest block and one piece, whatever the
// stream's length. Input after the end marker is ignored, as the whole-buffer
// decoders do; End comes once the caller finalizes.
//
//   auto stream = ox::detail::openBv41StreamDecoder(SIZE_MAX);
//   auto status = stream->process(src, dst, /*finalize=*/false);   // Ok: call again
//
// Threading: one stream may be used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/data/internal/CompressionStream.h"

namespace ox::detail {

class WindowedBlockDecoder : public CompressionStream {
public:
    CompressionStatus process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                              bool finalize) override;
    bool destroy() override { return true; }
    bool outputLimitReached() const override { return overLimit_; }
    const std::string& error() const { return error_; }

protected:
    struct Block {
        enum Kind { NeedMore, End, Stored, Coded, Bad } kind = NeedMore;
        std::size_t headerSize = 0;
        std::size_t payloadSize = 0;  // stored: the bytes themselves
        std::size_t rawSize = 0;      // output of the block
    };
    // Both formats mark the end and stored blocks alike: a 4-byte magic, and
    // for stored blocks a 4-byte size then the bytes (all little-endian).
    WindowedBlockDecoder(std::size_t window, std::size_t slack, std::size_t maxOutput, std::uint32_t endMagic,
                         std::uint32_t storedMagic)
        : window_(window), slack_(slack), maxOutput_(maxOutput), endMagic_(endMagic), storedMagic_(storedMagic) {}
    // Reads the header of a block of any other magic at p (avail >= 4 bytes
    // there); Bad sets error_.
    virtual Block inspectCoded(std::uint32_t magic, const std::uint8_t* p, std::size_t avail) = 0;
    // Decodes a whole coded block (header first) into out[pos, pos + rawSize),
    // copying from out[pos - window, pos); false (error_ set) when it is corrupt.
    virtual bool decode(const std::uint8_t* block, const Block& b, std::uint8_t* out, std::size_t pos) = 0;

    std::string error_;

private:
    bool fail(const char* why);
    Block inspect(const std::uint8_t* p, std::size_t avail);
    // Makes room for n more output bytes behind the window; false over the limit.
    bool reserve(std::size_t n);
    // One step on the input in (the caller's, or gathered); consumed bytes are counted in used.
    bool step(const std::uint8_t* in, std::size_t avail, std::size_t& used, bool& needMore);

    std::size_t window_, slack_, maxOutput_;
    std::uint32_t endMagic_, storedMagic_;
    std::vector<std::uint8_t> out_;  // [window of earlier output][pending output]
    std::size_t end_ = 0, delivered_ = 0;
    std::vector<std::uint8_t> gathered_;  // a block that came in pieces
    std::size_t storedLeft_ = 0;
    std::uint64_t produced_ = 0;
    bool ended_ = false, failed_ = false, overLimit_ = false;
};

}  // namespace ox::detail
