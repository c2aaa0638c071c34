/*
 * Tests AES-CBC sealing and opening: the NIST CBC vector with the vector in front, output lengths
 * and round trips for all three key sizes, the exception for a wrong vector length, cipher
 * failures for keys of other lengths, and decryption of short, truncated, mis-keyed and damaged
 * buffers.
 */
#include "kit/data/OXDataEncryption.h"

#include <gtest/gtest.h>

#include <regex>

#include "kit/data/OXDataEncoding.h"
#include "kit/errors/OXError.h"
#include "platform/core/Exception.h"

namespace ox {
namespace {

// Dereferences without a check; only well-formed hex constants are passed in.
Bytes hex(std::string_view s) { return *ox_dataWithHexString(s); }
Bytes plainBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

const Bytes kKey128 = hex("2B7E151628AED2A6ABF7158809CF4F3C");
const Bytes kIv = hex("000102030405060708090A0B0C0D0E0F");

TEST(Encryption, MatchesNistCbcVectorWithTheVectorInFront) {
    // NIST SP 800-38A F.2.1: four blocks of plaintext; PKCS#7 adds a fifth.
    const Bytes plain = hex("6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
                            "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710");
    const Bytes expected = hex("7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"
                               "73BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC09120ECA307586E1A7");
    ErrorRef error;
    auto sealed = ox_encryptWithKey(plain, kKey128, kIv, &error);
    ASSERT_TRUE(sealed) << error->description();
    // 64 plaintext bytes gain a 16-byte padding block, so 80 ciphertext bytes follow the 16-byte
    // vector.
    ASSERT_EQ(sealed->size(), 16u + 80u);
    EXPECT_EQ(Bytes(sealed->begin(), sealed->begin() + 16), kIv);
    // Only bytes 16 to 79, the four published blocks, are compared; the padding block is checked
    // only through the decryption below.
    EXPECT_EQ(Bytes(sealed->begin() + 16, sealed->begin() + 80), expected);
    EXPECT_EQ(ox_decryptWithKey(*sealed, kKey128), plain);
}

TEST(Encryption, LengthsAndRoundTripsForEveryKeySize) {
    for (std::size_t keyLength : {16u, 24u, 32u}) {
        const Bytes key(keyLength, 0x5A);
        for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
            const Bytes plain(n, static_cast<std::uint8_t>(n));
            auto sealed = ox_encryptWithKey(plain, key, kIv);
            ASSERT_TRUE(sealed);
            // Example: n = 0 gives 32 bytes, n = 16 gives 16 + 16 × 2 = 48, and n = 1000 gives 16
            // + 1008 = 1024.
            EXPECT_EQ(sealed->size(), 16 + 16 * (n / 16 + 1)) << n;
            EXPECT_EQ(ox_decryptWithKey(*sealed, key), plain) << keyLength << "/" << n;
        }
    }
}

TEST(Encryption, WrongVectorLengthIsAProgrammingError) {
    // Empty, short and long vectors; the key and data are valid, so only the vector can fail.
    for (std::size_t ivLength : {0u, 15u, 17u}) {
        try {
            ox_encryptWithKey(plainBytes("x"), kKey128, Bytes(ivLength, 1));
            ADD_FAILURE() << "no exception for a " << ivLength << "-byte vector";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInvalidArgumentException);
            const std::string reason = e.reason();
            // Checks that the reason starts with the assertion text, names "NSData+Encryption" as
            // the file and ends with the vector rule; the function name and line between them are
            // not checked.
            EXPECT_EQ(reason.rfind("Parameter assertion failure: iv.length == kCCBlockSizeAES128 in ", 0), 0u)
                << reason;
            EXPECT_NE(reason.find(" on line NSData+Encryption:"), std::string::npos) << reason;
            EXPECT_TRUE(reason.ends_with(". IV must be exactly 16 bytes long")) << reason;
        }
    }
}

// Checks the domain, the code and the shape of the description; the regex accepts any non-zero
// status, negative ones included, because the exact OpenSSL reason is not pinned here.
void expectCipherFailure(const ErrorRef& error, std::int64_t code) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), OXErrorDomain);
    EXPECT_EQ(error->code(), code);
    const std::string description = ox_errorDescription(error).value_or("");
    EXPECT_TRUE(std::regex_match(description, std::regex("CCCrypt failed with status -?[1-9][0-9]*"))) << description;
}

TEST(Encryption, KeysOfOtherLengthsFailAsCipherFailures) {
    for (std::size_t keyLength : {0u, 8u, 15u, 17u, 64u}) {
        ErrorRef error;
        EXPECT_FALSE(ox_encryptWithKey(plainBytes("secret"), Bytes(keyLength, 1), kIv, &error));
        expectCipherFailure(error, OXErrorCodeEncryptionFailed);
        error = nullptr;
        // 48 bytes are a 16-byte vector and two ciphertext blocks, so the size check passes and
        // only the key can fail.
        EXPECT_FALSE(ox_decryptWithKey(Bytes(48, 1), Bytes(keyLength, 1), &error));
        expectCipherFailure(error, OXErrorCodeDecryptionFailed);
    }
}

TEST(Decryption, ShortBuffers) {
    // 16 bytes are a vector alone and decrypt to the empty buffer.
    EXPECT_EQ(ox_decryptWithKey(Bytes(16, 9), kKey128), Bytes{});
    ErrorRef error;
    EXPECT_FALSE(ox_decryptWithKey(Bytes(15, 9), kKey128, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), OXErrorCodeDecryptionFailed);
    EXPECT_EQ(ox_errorDescription(error), "Data is too small: 15, expected at least 16 bytes");
    // A null error place still gives no result.
    EXPECT_FALSE(ox_decryptWithKey(Bytes{}, kKey128, nullptr));
}

TEST(Decryption, DamagedCiphertextFails) {
    const Bytes sealed = *ox_encryptWithKey(plainBytes("attack at dawn, not at dusk"), kKey128, kIv);
    struct Case {
        const char* what;
        Bytes data;
        Bytes key;
    };
    // The 27-byte plaintext seals to 16 + 32 = 48 bytes; dropping one byte leaves 31 ciphertext
    // bytes, which are not whole blocks.
    Bytes truncated(sealed.begin(), sealed.end() - 1);
    Bytes wrongKey = kKey128;
    wrongKey[0] ^= 1;
    Bytes badPadding = sealed;
    badPadding.back() ^= 0x80;  // the last block decrypts to garbage padding
    // The 17-byte case holds a single ciphertext byte after the vector.
    const Case cases[] = {
        {"not whole blocks", truncated, kKey128},
        {"wrong key", sealed, wrongKey},
        {"damaged last block", badPadding, kKey128},
        {"17 bytes", Bytes(sealed.begin(), sealed.begin() + 17), kKey128},
    };
    for (const Case& c : cases) {
        ErrorRef error;
        auto plain = ox_decryptWithKey(c.data, c.key, &error);
        // A wrong key passes the padding check once in 256 tries; these are fixed inputs.
        EXPECT_FALSE(plain) << c.what;
        expectCipherFailure(error, OXErrorCodeDecryptionFailed);
    }
}

}  // namespace
}  // namespace ox
