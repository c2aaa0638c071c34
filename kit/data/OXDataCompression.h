#pragma once
// Whole-buffer compression and decompression in four stream formats, all
// driven through one streaming compression stream: LZFSE, LZ4 in "bv41" block
// framing, LZMA in the .xz container, and raw DEFLATE (RFC 1951, no zlib
// header, no checksum). Any type value outside the table selects LZFSE.
// Decompression refuses to produce more than kOXMaximumDecompressedLength
// bytes, so a hostile stream cannot exhaust memory. A result with no bytes is
// a failure ("Output data is empty").
//
//   ox::ErrorRef error;
//   auto packed = ox::ox_compressWithCompressionType(bytes, ox::OXCompressionTypeZLIB, &error);
//   auto plain = ox::ox_decompressWithCompressionType(*packed, ox::OXCompressionTypeZLIB, &error);
//
// Threading: stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/core/Value.h"

namespace ox {

enum OXCompressionType : std::uint64_t {
    OXCompressionTypeLZFSE = 0,
    OXCompressionTypeLZ4 = 1,
    OXCompressionTypeLZMA = 2,
    OXCompressionTypeZLIB = 3,
};

enum OXCompressionOperation : std::uint64_t {
    OXCompressionOperationCompress = 0,
    OXCompressionOperationDecompress = 1,  // every other value encodes
};

// The compression stream's algorithm constants.
enum class OXCompressionAlgorithm : std::uint32_t {
    LZ4 = 0x100,
    ZLIB = 0x205,
    LZMA = 0x306,
    LZFSE = 0x801,
};

// 1 GiB: larger results fail like any other decoding error.
inline constexpr std::size_t kOXMaximumDecompressedLength = std::size_t{1} << 30;

std::optional<Bytes> ox_compressWithCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                                    ErrorRef* error = nullptr);
std::optional<Bytes> ox_decompressWithCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                                      ErrorRef* error = nullptr);
// Fails with OXErrorCodeCompressionFailed and one of "Error creating
// compression stream", "Error while decompressing" (either direction),
// "Error while destroying compression stream", "Output data is empty".
std::optional<Bytes> ox_dataUsingCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                                 OXCompressionOperation operation, ErrorRef* error = nullptr);

OXCompressionAlgorithm ox_algorithmForCompressionType(OXCompressionType type);

// The scratch chunk: 64 KiB for inputs of 512 KiB and more when compressing
// LZFSE or decompressing raw DEFLATE, 16 KiB otherwise.
std::size_t ox_chunkSizeForCompressionType(std::span<const std::uint8_t> data, OXCompressionType type,
                                           OXCompressionOperation operation);

}  // namespace ox
