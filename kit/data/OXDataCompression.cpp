#include "kit/data/OXDataCompression.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "kit/data/internal/CompressionStream.h"
#include "kit/errors/OXError.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

constexpr std::size_t kSmallChunk = 16384;
constexpr std::size_t kLargeChunk = 65536;
constexpr std::size_t kLargeInputThreshold = 524288;

}  // namespace

OXCompressionAlgorithm ox_algorithmForCompressionType(OXCompressionType type) {
    switch (type) {
        case OXCompressionTypeLZ4: return OXCompressionAlgorithm::LZ4;
        case OXCompressionTypeLZMA: return OXCompressionAlgorithm::LZMA;
        case OXCompressionTypeZLIB: return OXCompressionAlgorithm::ZLIB;
        case OXCompressionTypeLZFSE: break;
    }
    return OXCompressionAlgorithm::LZFSE;
}

std::size_t ox_chunkSizeForCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                           OXCompressionOperation operation) {
    const bool decode = operation == OXCompressionOperationDecompress;
    const bool scales = (!decode && type == OXCompressionTypeLZFSE) ||
                        (decode && type == OXCompressionTypeZLIB);
    return scales && data.size() >= kLargeInputThreshold ? kLargeChunk : kSmallChunk;
}

std::optional<Bytes> ox_dataUsingCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                                 OXCompressionOperation operation, ErrorRef* error) {
    return detail::dataUsingCompression(data, type, operation, {}, error);
}

std::optional<Bytes> ox_compressWithCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                                    ErrorRef* error) {
    return ox_dataUsingCompressionType(data, type, OXCompressionOperationCompress, error);
}

std::optional<Bytes> ox_decompressWithCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                                      ErrorRef* error) {
    return ox_dataUsingCompressionType(data, type, OXCompressionOperationDecompress, error);
}

namespace detail {

std::optional<Bytes> dataUsingCompression(std::span<const std::uint8_t> data, OXCompressionType type,
                                          OXCompressionOperation operation, const CompressionOptions& options,
                                          ErrorRef* error) {
    const auto fail = [error](std::string_view description) {
        if (error) *error = ox_errorWithCodeDescription(OXErrorCodeCompressionFailed, "%@", description);
        return std::nullopt;
    };
    const bool decode = operation == OXCompressionOperationDecompress;
    std::unique_ptr<CompressionStream> stream =
        CompressionStream::open(ox_algorithmForCompressionType(type), decode, options.maxOutput);
    if (!stream) return fail("Error creating compression stream");

    Bytes output;
    std::span<const std::uint8_t> src = data;
    bool failed = false;
    const std::size_t chunk = ox_chunkSizeForCompressionType(data, type, operation);
    // What the chunk loop has appended; a failed whole-buffer codec counts the
    // whole chunks a streaming one would have appended before failing.
    std::size_t appended = 0;
    if (const std::optional<CompressionStatus> whole = stream->finish(src, output)) {
        failed = *whole != CompressionStatus::End;
        appended = failed ? stream->producedBeforeFailure() / chunk * chunk : output.size();
        if (options.largestOutputCapacity) *options.largestOutputCapacity = output.capacity();
    } else {
        // A decoder's output never has room past its cap, so a bomb costs at
        // most the cap; encoders have none.
        const std::size_t cap = decode ? options.maxOutput : std::numeric_limits<std::size_t>::max();
        const auto makeRoom = [&](std::size_t needed) {
            if (needed > output.capacity()) output.reserve(grownOutputCapacity(output.capacity(), needed, cap));
        };
        // Room for a typical ratio up front, so that growing rarely moves
        // what is already there.
        makeRoom(decode ? std::min(cap, std::max(data.size(), kSmallChunk / 4) * 4) : data.size() / 2 + kSmallChunk);
        // The chunk is the tail of the output itself: keeping a full chunk
        // costs no copy, and the end cuts off the room left unwritten. At the
        // cap, a one-byte probe tells whether the stream has more to give.
        std::size_t kept = 0;
        std::size_t given = 0;
        std::uint8_t probe[1];
        // A decoder is handed all the room reserved: zlib copies what each
        // call writes into its own window, so one call per small chunk
        // would copy the whole output a second time.
        const auto nextChunk = [&] {
            given = std::min(decode ? std::max(chunk, output.capacity() - kept) : chunk, cap - kept);
            if (given == 0) return std::span<std::uint8_t>(probe);
            makeRoom(kept + given);
            output.resize(kept + given);
            return std::span<std::uint8_t>(output).subspan(kept);
        };
        std::span<std::uint8_t> dst = nextChunk();
        for (bool done = false; !done;) {
            const CompressionStatus status = stream->process(src, dst, true);
            switch (status) {
                case CompressionStatus::Ok:
                    if (dst.empty()) {
                        if (given == 0) {
                            failed = done = true;  // output past the cap
                            break;
                        }
                        kept += given;
                        dst = nextChunk();
                    } else if (src.empty()) {
                        failed = done = true;  // stalled
                    }
                    // Room and input left: go on into the rest of the chunk.
                    break;
                case CompressionStatus::End:
                    if (given == 0 && dst.empty()) failed = true;  // output past the cap
                    else kept += given - dst.size();
                    done = true;
                    break;
                case CompressionStatus::Error:
                    failed = done = true;
                    break;
                default:
                    raiseAssertion("NO", __func__, "NSData+Compression", __LINE__,
                                   stringWithFormat("Invalid status while decompressing: %d", static_cast<int>(status)));
            }
        }
        if (options.largestOutputCapacity) *options.largestOutputCapacity = output.capacity();
        output.resize(kept);
        appended = kept;
    }
    if (!stream->destroy()) return fail("Error while destroying compression stream");
    if (failed && stream->outputLimitReached())
        return fail(stringWithFormat("Error while decompressing: the output size limit of %zu bytes was reached",
                                     options.maxOutput));
    if (appended == 0 && options.emptyOutputIsFailure) return fail("Output data is empty");
    if (failed) return fail("Error while decompressing");
    return output;
}

}  // namespace detail
}  // namespace ox
