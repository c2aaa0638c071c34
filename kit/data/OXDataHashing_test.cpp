/*
 * Tests the digest functions: published MD5, SHA-1 and SHA-256 vectors, RFC 4231 HMAC-SHA-256
 * cases and the empty key, the text shortcuts for UTF-8 and UTF-16 text, the nullability log line
 * for invalid text, and OXDigestStream against the one-shot results for pieces of several sizes.
 */
#include "kit/data/OXDataHashing.h"

#include <gtest/gtest.h>

#include "kit/data/OXDataEncoding.h"
#include "kit/logging/OXLogger.h"
#include "kit/logging/OXNullability.h"

namespace ox {
namespace {

Bytes messageBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Digests, MatchPublishedVectors) {
    // MD5 of the empty input.
    EXPECT_EQ(ox_hexString(ox_MD5(Bytes{})), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(ox_hexString(ox_MD5(messageBytes("abc"))), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(ox_hexString(ox_SHA1(messageBytes("abc"))), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(ox_hexString(ox_SHA256(messageBytes("abc"))),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // A 56-byte message, which forces SHA-256 padding into a second block.
    EXPECT_EQ(ox_hexString(ox_SHA256(messageBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
}

TEST(Digests, HmacSha256MatchesRfc4231) {
    // Test cases 1, 2 and 6 (a key longer than the block).
    EXPECT_EQ(ox_hexString(ox_HMACSHA256WithKey(messageBytes("Hi There"), Bytes(20, 0x0B))),
              "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7");
    EXPECT_EQ(ox_hexString(ox_HMACSHA256WithKey(messageBytes("what do ya want for nothing?"), messageBytes("Jefe"))),
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
    EXPECT_EQ(ox_hexString(ox_HMACSHA256WithKey(messageBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
                                                Bytes(131, 0xAA))),
              "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54");
    // The empty key is a key like any other.
    EXPECT_EQ(ox_hexString(ox_HMACSHA256WithKey(Bytes{}, Bytes{})),
              "B613679A0814D9EC772F95D778C35FC5FF1697C493715653C6C712144292C5AD");
}

// Counts a log line only when its message, file, line, level and category all match the expected
// nullability line; every other line is ignored.
class CountingTarget : public OXLoggerTarget {
public:
    void outputString(std::string_view message, const char* file, std::int32_t line, OXLogLevel level,
                      std::string_view category) override {
        if (message == OXNullabilityMessage && std::string_view(file) == "OXNullability" && line == 17 &&
            level == OXLogLevel::Error && category == "DEDiv") {
            ++nullabilityLines;
        }
    }
    int nullabilityLines = 0;
};

class TextShortcuts : public ::testing::Test {
protected:
    // Registered at Debug so an Error line gets through; TearDown unregisters so targets do not
    // pile up across tests.
    void SetUp() override { OXLogger::sharedLogger().registerTarget(target, OXLogLevel::Debug); }
    void TearDown() override { OXLogger::sharedLogger().unregisterTarget(target); }
    std::shared_ptr<CountingTarget> target = std::make_shared<CountingTarget>();
};

TEST_F(TextShortcuts, HashTheUtf8BytesIntoUpperCaseHex) {
    EXPECT_EQ(ox_MD5(std::string_view("")), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(ox_SHA256(std::string_view("abc")), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(ox_SHA1(std::string_view("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(ox_HMACSHA256WithKey(std::string_view("what do ya want for nothing?"), messageBytes("Jefe")),
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
    // UTF-16 text is hashed through its UTF-8 form.
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80";
    // The UTF-16 literal and the UTF-8 escapes spell the same text, so both overloads must agree.
    EXPECT_EQ(ox_SHA256(std::u16string_view(u"Grüße 😀")), ox_SHA256(std::string_view(utf8)));
    // The text shortcut equals the hex of the byte digest over the same bytes.
    EXPECT_EQ(ox_SHA256(std::string_view(utf8)), ox_hexString(ox_SHA256(messageBytes(utf8))));
    // Valid text logs nothing.
    EXPECT_EQ(target->nullabilityLines, 0);
}

TEST_F(TextShortcuts, TextThatIsNoUnicodeGivesNothingAndTheNullabilityLine) {
    // Each string fails the UTF-8 check, so each call logs one line.
    const std::string badUtf8[] = {"\xFF", "ab\xC3", "\xED\xA0\x80" /* encoded surrogate */, "\xC0\xAF"};
    for (const std::string& text : badUtf8) {
        EXPECT_FALSE(ox_SHA256(std::string_view(text)));
    }
    // 0xD800 is a high surrogate with no low surrogate after it, so none of the three views below
    // is valid Unicode.
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    EXPECT_FALSE(ox_MD5(std::u16string_view(lone, 3)));
    EXPECT_FALSE(ox_SHA1(std::u16string_view(lone + 1, 1)));
    EXPECT_FALSE(ox_HMACSHA256WithKey(std::u16string_view(lone, 2), messageBytes("k")));
    // Four bad UTF-8 texts plus three bad UTF-16 texts give seven lines, one per failing call.
    EXPECT_EQ(target->nullabilityLines, 7);
}

// Pieces of any size, including none and empty ones, give the whole-buffer digest.
TEST(DigestStream, PiecesGiveTheWholeBufferDigest) {
    // 70001 leaves a short last piece: 8 bytes for pieces of 63 and 369 for pieces of 4096, while
    // the full size gives one piece.
    Bytes data(70001);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const Bytes key{1, 2, 3};
    struct Case {
        OXDigestAlgorithm algorithm;
        Bytes expected;
    };
    const Case cases[] = {{OXDigestAlgorithm::MD5, ox_MD5(data)},
                          {OXDigestAlgorithm::SHA1, ox_SHA1(data)},
                          {OXDigestAlgorithm::SHA256, ox_SHA256(data)},
                          {OXDigestAlgorithm::HMACSHA256, ox_HMACSHA256WithKey(data, key)}};
    for (const Case& c : cases) {
        // Pieces of 1 and 63 bytes cut across the 64-byte block of every algorithm; 4096 and the
        // whole buffer test large updates.
        for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}, data.size()}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(c.algorithm) << " in pieces of " << piece);
            // The key is passed for every algorithm; the streams that are not HMAC ignore it.
            OXDigestStream stream(c.algorithm, key);
            // An empty update must leave the result unchanged.
            stream.update({});
            for (std::size_t at = 0; at < data.size(); at += piece)
                stream.update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
            EXPECT_EQ(stream.finish(), c.expected);
        }
    }
    OXDigestStream empty(OXDigestAlgorithm::SHA256);
    // SHA-256 of the empty input, from finish() with no update at all.
    EXPECT_EQ(ox_hexString(empty.finish()), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    OXDigestStream emptyKey(OXDigestAlgorithm::HMACSHA256);
    // The default key is empty, so this must match the one-shot HMAC with an empty key.
    EXPECT_EQ(emptyKey.finish(), ox_HMACSHA256WithKey(Bytes{}, Bytes{}));
}

}  // namespace
}  // namespace ox
