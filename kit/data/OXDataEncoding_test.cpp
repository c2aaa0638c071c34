/*
 * Tests the hex and Base64 codecs: upper-case hex output, hex input in either case, hex failures
 * reported through ErrorRef with a readable reason, the standard and URL-safe Base64 alphabets
 * against the RFC 4648 vectors, rejection of malformed Base64, and round trips over every byte
 * value and over random buffers.
 */
#include "kit/data/OXDataEncoding.h"

#include <gtest/gtest.h>

#include <random>

#include "kit/errors/OXError.h"

namespace ox {
namespace {

// Copies each char as one byte with no text conversion, so the bytes of a literal become the bytes
// of the buffer.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Hex, EncodesUpperCaseWithoutSeparators) {
    EXPECT_EQ(ox_hexString(Bytes{0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(ox_hexString(Bytes{}), "");
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string hex = ox_hexString(all);
    // Two hex digits per byte: 256 bytes give 512 characters.
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    // The last eight characters, from offset 504, are bytes 252 through 255.
    EXPECT_EQ(hex.substr(504), "FCFDFEFF");
}

TEST(Hex, DecodesEitherCase) {
    for (const char* text : {"00ab7f", "00AB7F", "00aB7F"}) {
        ErrorRef error;
        auto bytes = ox_dataWithHexString(text, &error);
        ASSERT_TRUE(bytes) << text;
        EXPECT_EQ(*bytes, (Bytes{0x00, 0xAB, 0x7F}));
        EXPECT_EQ(error, nullptr);
    }
    // The error place is optional, and empty text decodes to an empty buffer rather than failing.
    EXPECT_EQ(ox_dataWithHexString(""), Bytes{});
}

TEST(Hex, RoundTripsEveryByte) {
    Bytes all(256);
    // Descending values make each byte differ from its index, so a decoder that wrote positions
    // instead of values would fail.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
    EXPECT_EQ(ox_dataWithHexString(ox_hexString(all)), all);
}

TEST(Hex, RejectsBadTextWithTheReason) {
    struct Case {
        std::string text;
        std::string description;
    };
    // Each case pairs a text with its exact description; positions count from 0, and "ABC" fails
    // on its length even though every character is a hex digit.
    const Case cases[] = {
        {"ABC", "Given string's length should be even, got: 3"},
        {"0G", "Invalid char 'G' at position 1"},
        {"G0", "Invalid char 'G' at position 0"},
        {"00 1", "Invalid char ' ' at position 2"},
        {"0x12", "Invalid char 'x' at position 1"},
        // Length counts UTF-16 units: "é" is one unit, two bytes.
        {"00\xC3\xA9", "Given string's length should be even, got: 3"},
        {"0\xC3\xA9", "Invalid char '\xC3\xA9' at position 1"},
        {"0\xC3\xA9" "00", "Invalid char '\xC3\xA9' at position 1"},
        // A surrogate pair is two units; the character is reported whole.
        {"\xF0\x9F\x98\x80", "Invalid char '\xF0\x9F\x98\x80' at position 0"},
    };
    for (const Case& c : cases) {
        ErrorRef error;
        EXPECT_FALSE(ox_dataWithHexString(c.text, &error)) << c.text;
        ASSERT_NE(error, nullptr) << c.text;
        EXPECT_EQ(error->domain(), OXErrorDomain);
        EXPECT_EQ(error->code(), OXErrorCodeHexDecodingFailed);
        EXPECT_EQ(ox_errorDescription(error), c.description) << c.text;
    }
    EXPECT_FALSE(ox_dataWithHexString("ABC", nullptr));  // no error place is fine
}

TEST(Base64, MatchesRfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(ox_base64(bytesOf(plain)), encoded);
        EXPECT_EQ(dataWithBase64EncodedString(encoded), bytesOf(plain));
        // The URL-safe decoder also takes padded standard text that uses no '+' or '/', as all
        // these vectors do.
        EXPECT_EQ(initWithURLSafeBase64EncodedString(encoded), bytesOf(plain));
    }
}

TEST(Base64, UrlSafeAlphabetWithoutPadding) {
    const Bytes bytes{0xFB, 0xFF};
    EXPECT_EQ(ox_base64(bytes), "+/8=");
    EXPECT_EQ(ox_urlSafeBase64(bytes), "-_8");
    EXPECT_EQ(initWithURLSafeBase64EncodedString("-_8"), bytes);
    // Padding is optional for the URL-safe decoder: "-_8" and "-_8=" give the same two bytes.
    EXPECT_EQ(initWithURLSafeBase64EncodedString("-_8="), bytes);
    EXPECT_EQ(ox_urlSafeBase64(bytesOf("f")), "Zg");
    EXPECT_EQ(initWithURLSafeBase64EncodedString("Zg"), bytesOf("f"));
}

TEST(Base64, InvalidTextGivesNothing) {
    // Each text breaks a rule: a length of 5 leaves one character over, a character lies outside
    // the alphabet, a newline or space appears, there is too much padding, or padding comes before
    // more data.
    for (const char* text : {"Zm9vY", "abcde", "-_8-_", "Zm9v\n", "Zm 9v", "Zm9v!A==", "A===", "====",
                             "Zg=a", "Zg==Zg==", "=Zg="}) {
        EXPECT_FALSE(initWithURLSafeBase64EncodedString(text)) << text;
    }
    // The standard decoder wants whole quads and its own alphabet.
    for (const char* text : {"Zg", "Zm8", "-_8=", "Zm9vYg="}) {
        // "Zm9vYg=" lacks one of its two padding characters, and "-_8=" uses URL-safe characters.
        EXPECT_FALSE(dataWithBase64EncodedString(text)) << text;
    }
}

TEST(Base64, RoundTripsRandomBuffersOfEveryRemainder) {
    // A fixed seed gives the same buffers on every run.
    std::mt19937 rng(7);
    // Lengths 0 to 69 hit each remainder of n modulo 3, and so each padding case, many times.
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes bytes(n);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(dataWithBase64EncodedString(ox_base64(bytes)), bytes) << n;
        const std::string urlSafe = ox_urlSafeBase64(bytes);
        // URL-safe output carries no '+', no '/' and no padding.
        EXPECT_EQ(urlSafe.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(initWithURLSafeBase64EncodedString(urlSafe), bytes) << n;
    }
}

}  // namespace
}  // namespace ox
