#include "kit/data/internal/WindowedBlockDecoder.h"

#include <algorithm>
#include <cstring>

namespace ox::detail {
namespace {

// Stored bytes pass through in pieces of this size.
constexpr std::size_t kStoredPiece = std::size_t{1} << 18;
// Header bytes gathered per step while a header is still incomplete.
constexpr std::size_t kHeaderStep = 1024;

}  // namespace

bool WindowedBlockDecoder::fail(const char* why) {
    if (error_.empty()) error_ = why;
    failed_ = true;
    return false;
}

WindowedBlockDecoder::Block WindowedBlockDecoder::inspect(const std::uint8_t* p, std::size_t avail) {
    Block b;
    if (avail < 4) return b;
    std::uint32_t magic;
    std::memcpy(&magic, p, 4);
    if (magic == endMagic_) {
        b.kind = Block::End;
    } else if (magic == storedMagic_) {
        if (avail < 8) return b;
        std::uint32_t n;
        std::memcpy(&n, p + 4, 4);
        b = {Block::Stored, 8, n, n};
    } else {
        b = inspectCoded(magic, p, avail);
    }
    return b;
}

bool WindowedBlockDecoder::reserve(std::size_t n) {
    if (n > maxOutput_ || produced_ > maxOutput_ - n) {
        overLimit_ = true;
        return fail("output exceeds the size limit");
    }
    if (end_ + n + slack_ > out_.size()) {
        // Only the window stays; everything before it has been handed out.
        const std::size_t keep = std::min(end_, window_);
        if (keep) std::memmove(out_.data(), out_.data() + end_ - keep, keep);
        end_ = delivered_ = keep;
        const std::size_t need = keep + n + slack_;
        // Room for a few pieces past the window, so the move above is rare.
        if (need > out_.size()) out_.resize(std::max(need, window_ + 4 * kStoredPiece + slack_));
    }
    return true;
}

bool WindowedBlockDecoder::step(const std::uint8_t* in, std::size_t avail, std::size_t& used, bool& needMore) {
    used = 0;
    needMore = false;
    if (storedLeft_) {
        const std::size_t n = std::min({storedLeft_, avail, kStoredPiece});
        if (n == 0) {
            needMore = true;
            return true;
        }
        if (!reserve(n)) return false;
        std::memcpy(out_.data() + end_, in, n);
        end_ += n;
        produced_ += n;
        storedLeft_ -= n;
        used = n;
        return true;
    }
    const Block b = inspect(in, avail);
    switch (b.kind) {
        case Block::NeedMore: needMore = true; return true;
        case Block::Bad: return fail("corrupt block");
        case Block::End:
            ended_ = true;
            used = avail;  // anything after the end is ignored
            return true;
        case Block::Stored:
            storedLeft_ = b.payloadSize;
            used = b.headerSize;
            return true;
        case Block::Coded: break;
    }
    const std::size_t whole = b.headerSize + b.payloadSize;
    if (avail < whole) {
        needMore = true;
        return true;
    }
    if (!reserve(b.rawSize)) return false;
    if (!decode(in, b, out_.data(), end_)) return fail("corrupt block");
    end_ += b.rawSize;
    produced_ += b.rawSize;
    used = whole;
    return true;
}

CompressionStatus WindowedBlockDecoder::process(std::span<const std::uint8_t>& src, std::span<std::uint8_t>& dst,
                                                bool finalize) {
    for (;;) {
        if (failed_) return CompressionStatus::Error;
        const std::size_t n = std::min(dst.size(), end_ - delivered_);
        if (n) std::memcpy(dst.data(), out_.data() + delivered_, n);
        delivered_ += n;
        dst = dst.subspan(n);
        if (delivered_ < end_) return CompressionStatus::Ok;  // the caller's room is full
        if (ended_) {
            src = src.subspan(src.size());
            gathered_.clear();
            return finalize ? CompressionStatus::End : CompressionStatus::Ok;
        }
        std::size_t used = 0;
        bool needMore = false;
        if (gathered_.empty()) {
            if (!step(src.data(), src.size(), used, needMore)) return CompressionStatus::Error;
            src = src.subspan(used);
            if (needMore) {
                // The rest of src is the start of a block: keep it for the next call.
                gathered_.assign(src.begin(), src.end());
                src = src.subspan(src.size());
                if (!finalize) return CompressionStatus::Ok;
                fail("truncated stream: no end-of-stream block");
                return CompressionStatus::Error;
            }
            continue;
        }
        if (!step(gathered_.data(), gathered_.size(), used, needMore)) return CompressionStatus::Error;
        if (needMore) {
            if (src.empty()) {
                if (!finalize) return CompressionStatus::Ok;
                fail("truncated stream: no end-of-stream block");
                return CompressionStatus::Error;
            }
            // A block of known size takes just what it lacks; a header grows step by step.
            const Block b = storedLeft_ ? Block{} : inspect(gathered_.data(), gathered_.size());
            std::size_t want = kHeaderStep;
            if (b.kind == Block::Coded) want = b.headerSize + b.payloadSize - gathered_.size();
            const std::size_t take = std::min(want, src.size());
            gathered_.insert(gathered_.end(), src.begin(), src.begin() + static_cast<std::ptrdiff_t>(take));
            src = src.subspan(take);
            continue;
        }
        // Bytes gathered past the block belong to the next one.
        gathered_.erase(gathered_.begin(), gathered_.begin() + static_cast<std::ptrdiff_t>(used));
    }
}

}  // namespace ox::detail
