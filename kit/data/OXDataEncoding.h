#pragma once
// Text forms of byte buffers: upper-case hexadecimal and Base64 (standard and
// the unpadded URL-safe alphabet), with the decoders that read them back. Hex
// decoding reports what is wrong with the text; Base64 decoding only says
// whether the text was valid.
//
//   std::string hex = ox::ox_hexString(bytes);                  // "00AB7F"
//   ox::ErrorRef error;
//   std::optional<ox::Bytes> back = ox::ox_dataWithHexString("00ab7f", &error);
//   std::string token = ox::ox_urlSafeBase64(bytes);            // "-_8"
//   std::optional<ox::Bytes> raw = ox::initWithURLSafeBase64EncodedString(token);
//
// Threading: stateless; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace ox {

// Two upper-case digits per byte, no separators.
std::string ox_hexString(std::span<const std::uint8_t> data);

// Digits of either case, two per byte. Absent, with OXErrorCodeHexDecodingFailed,
// when the text has an odd length (in UTF-16 units) or a character that is no
// hexadecimal digit (the first one is named with its position).
std::optional<Bytes> ox_dataWithHexString(std::string_view text, ErrorRef* error = nullptr);

// RFC 4648 section 4 with "=" padding and no line breaks.
std::string ox_base64(std::span<const std::uint8_t> data);
// RFC 4648 section 5 alphabet ("-" and "_"), without padding.
std::string ox_urlSafeBase64(std::span<const std::uint8_t> data);

// Strict standard Base64: a length that is a multiple of 4, padding only at the
// end, nothing outside the alphabet (no white space). Absent when invalid.
std::optional<Bytes> dataWithBase64EncodedString(std::string_view text);
// Accepts the URL-safe alphabet, padded or not. Absent when invalid.
std::optional<Bytes> initWithURLSafeBase64EncodedString(std::string_view text);

}  // namespace ox
