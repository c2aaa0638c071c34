/*
 * Encrypts and decrypts byte buffers with AES in CBC mode through OpenSSL's EVP interface. The key
 * length picks one of three ciphers, each fetched once into a function-local static. runCipher
 * does the init, update and final steps for both directions and reports a failure as an OpenSSL
 * reason code. The two public functions write or read the 16-byte vector ahead of the ciphertext
 * and turn a failed run into an ErrorRef.
 */
#include "kit/data/OXDataEncryption.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "kit/errors/OXError.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

// The AES block size, which is also the required vector length and the size of the vector prefix.
constexpr std::size_t kBlockSizeAES128 = 16;
// OpenSSL's own reason for a key of a length the cipher does not take.
constexpr int kInvalidKeyLengthStatus = 130;
// EVP counts are int; larger buffers go through in whole-block slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// A missing cipher ends the process; a fetched cipher is kept for the rest of the process and is
// not freed here.
const EVP_CIPHER* fetchCipher(const char* name) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!cipher) fatalError(stringWithFormat("OpenSSL offers no %s", name));
    return cipher;
}

// All three statics are set up on the first call, whatever length that call asks for.
const EVP_CIPHER* cipherForKeyLength(std::size_t length) {
    static const EVP_CIPHER* aes128 = fetchCipher("AES-128-CBC");
    static const EVP_CIPHER* aes192 = fetchCipher("AES-192-CBC");
    static const EVP_CIPHER* aes256 = fetchCipher("AES-256-CBC");
    switch (length) {
        case 16: return aes128;
        case 24: return aes192;
        case 32: return aes256;
        default: return nullptr;
    }
}

// Takes the reason of the newest queued error and empties the queue; -1 stands for a failure that
// queued nothing.
int openSSLStatus() {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return e == 0 ? -1 : ERR_GET_REASON(e);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs the cipher over `in` into `out` (room for in.size() + 16 bytes).
// Returns the bytes written, or the failure status.
bool runCipher(bool encrypt, std::span<const std::uint8_t> key, const std::uint8_t* iv,
               std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t& written, int& status) {
    // Clearing first keeps errors left by earlier calls from being reported as this call's status.
    ERR_clear_error();
    const EVP_CIPHER* cipher = cipherForKeyLength(key.size());
    if (!cipher) {
        status = kInvalidKeyLengthStatus;
        return false;
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) != 1) {
        status = openSSLStatus();
        return false;
    }
    written = 0;
    for (std::size_t offset = 0; offset < in.size();) {
        const std::size_t n = std::min(kSlice, in.size() - offset);
        int produced = 0;
        // produced can differ from n because the cipher holds back partial blocks, and when
        // decrypting also the last block; written tracks the true total.
        if (EVP_CipherUpdate(ctx.get(), out + written, &produced, in.data() + offset, static_cast<int>(n)) != 1) {
            status = openSSLStatus();
            return false;
        }
        written += static_cast<std::size_t>(produced);
        offset += n;
    }
    int produced = 0;
    // Final writes the padding block when encrypting and checks and strips the padding when
    // decrypting, so a wrong key or a damaged last block usually fails here.
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &produced) != 1) {
        status = openSSLStatus();
        return false;
    }
    written += static_cast<std::size_t>(produced);
    return true;
}

}  // namespace

std::optional<Bytes> ox_encryptWithKey(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> iv, ErrorRef* error) {
    // A vector of the wrong length raises an exception instead of returning an error.
    if (iv.size() != kBlockSizeAES128) {
        raiseParameterAssertion("iv.length == kCCBlockSizeAES128", __func__, "NSData+Encryption", __LINE__,
                                stringWithFormat("IV must be exactly %u bytes long",
                                                 static_cast<unsigned>(kBlockSizeAES128)));
    }
    // Room for the 16 vector bytes, the data and one padding block. Example: 20 data bytes get 52
    // bytes of room; the cipher writes 32, and the result is resized to 48.
    Bytes out(data.size() + 2 * kBlockSizeAES128);
    std::size_t written = 0;
    int status = 0;
    if (!runCipher(true, key, iv.data(), data, out.data() + kBlockSizeAES128, written, status)) {
        if (error) {
            *error = ox_errorWithCodeDescription(OXErrorCodeEncryptionFailed,
                                                 "CCCrypt failed with status %d", status);
        }
        return std::nullopt;
    }
    // The vector is copied in only after the cipher has succeeded.
    std::copy(iv.begin(), iv.end(), out.begin());
    out.resize(kBlockSizeAES128 + written);
    return out;
}

std::optional<Bytes> ox_decryptWithKey(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key,
                                       ErrorRef* error) {
    if (data.size() < kBlockSizeAES128) {
        if (error) {
            *error = ox_errorWithCodeDescription(OXErrorCodeDecryptionFailed,
                                                 "Data is too small: %lu, expected at least %d bytes",
                                                 static_cast<unsigned long>(data.size()),
                                                 static_cast<int>(kBlockSizeAES128));
        }
        return std::nullopt;
    }
    // The first 16 bytes are the vector, which is passed to runCipher as data.data().
    const std::span<const std::uint8_t> ciphertext = data.subspan(kBlockSizeAES128);
    // With exactly 16 bytes the cipher never runs, so even a key of another length gives the empty
    // buffer.
    if (ciphertext.empty()) return Bytes{};
    // OpenSSL may hold one block back until the final call: a block of slack.
    Bytes out(ciphertext.size() + kBlockSizeAES128);
    std::size_t written = 0;
    int status = 0;
    if (!runCipher(false, key, data.data(), ciphertext, out.data(), written, status)) {
        if (error) {
            *error = ox_errorWithCodeDescription(OXErrorCodeDecryptionFailed,
                                                 "CCCrypt failed with status %d", status);
        }
        return std::nullopt;
    }
    // written excludes the stripped padding, so the result has the plaintext length.
    out.resize(written);
    return out;
}

}  // namespace ox
