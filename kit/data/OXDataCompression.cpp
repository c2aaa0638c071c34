#include "kit/data/OXDataCompression.h"

#include <algorithm>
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
    if (const std::optional<CompressionStatus> whole = stream->finish(src, output)) {
        failed = *whole != CompressionStatus::End;
    } else {
        // Room for a typical ratio up front, so that growing rarely moves
        // what is already there.
        output.reserve(decode ? std::min(options.maxOutput, std::max(data.size(), kSmallChunk / 4) * 4)
                              : data.size() / 2 + kSmallChunk);
        // The chunk is the tail of the output itself: keeping a full chunk
        // costs no copy, and the end cuts off the room left unwritten.
        const std::size_t chunk = ox_chunkSizeForCompressionType(data, type, operation);
        std::size_t kept = 0;
        const auto nextChunk = [&] {
            output.resize(kept + chunk);
            return std::span<std::uint8_t>(output).subspan(kept);
        };
        std::span<std::uint8_t> dst = nextChunk();
        for (bool done = false; !done;) {
            const CompressionStatus status = stream->process(src, dst, true);
            switch (status) {
                case CompressionStatus::Ok:
                    if (dst.empty()) {
                        kept += chunk;
                        dst = nextChunk();
                    } else if (src.empty()) {
                        failed = done = true;  // stalled
                    }
                    // Room and input left: go on into the rest of the chunk.
                    break;
                case CompressionStatus::End:
                    kept += chunk - dst.size();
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
        output.resize(kept);
    }
    if (!stream->destroy()) return fail("Error while destroying compression stream");
    if (output.empty() && options.emptyOutputIsFailure) return fail("Output data is empty");
    if (failed) return fail("Error while decompressing");
    return output;
}

}  // namespace detail
}  // namespace ox
