#pragma once
// Symmetric encryption of byte buffers: AES in CBC mode with PKCS#7 padding,
// the initialization vector carried in front of the ciphertext
// (16 vector bytes, then 16 × (n / 16 + 1) ciphertext bytes for n plaintext
// bytes). The key is used as given; 16, 24 or 32 bytes select AES-128, -192
// or -256. Choosing a fresh vector for every message is the caller's duty.
//
//   ox::ErrorRef error;
//   auto sealed = ox::ox_encryptWithKey(plain, key, iv, &error);   // iv: 16 bytes
//   auto opened = ox::ox_decryptWithKey(*sealed, key, &error);
//
// A cipher failure is described as "CCCrypt failed with status N", N being
// the reason code OpenSSL gave (ERR_GET_REASON: 100 bad decrypt, 109/107 a
// ciphertext that is not whole blocks, …; 130 for a key of another length).
//
// Threading: stateless; any thread.

#include <optional>
#include <span>

#include "platform/core/Value.h"

namespace ox {

// An iv of any length but 16 bytes is a programming error: it raises the
// invalid-argument exception. Fails (OXErrorCodeEncryptionFailed) on a cipher
// failure, such as a key of the wrong length.
std::optional<Bytes> ox_encryptWithKey(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> iv, ErrorRef* error = nullptr);

// Reads the vector and ciphertext in place. Fails (OXErrorCodeDecryptionFailed)
// on fewer than 16 bytes, a wrong key, a ciphertext that is not whole blocks
// and bad padding. Exactly 16 bytes decrypt to the empty buffer.
std::optional<Bytes> ox_decryptWithKey(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                                       ErrorRef* error = nullptr);

}  // namespace ox
