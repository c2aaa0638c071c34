#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/data/OXDataCompression.h"
#include "kit/data/OXSecureFile.h"
#include "testing/TempDir.h"

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program with the given arguments and standard input.
class Oxkit : public ::testing::Test {
protected:
    Result run(const std::vector<std::string>& args, std::string_view stdinBytes = {}) {
        const auto in = dir.path() / "stdin", out = dir.path() / "stdout", err = dir.path() / "stderr";
        spit(in, stdinBytes);
        std::string command = quote(OXKIT_PATH);
        for (const auto& a : args) command += " " + quote(a);
        command += " < " + quote(in.string()) + " > " + quote(out.string()) + " 2> " + quote(err.string());
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    std::string path(const char* name) const { return (dir.path() / name).string(); }

    ox::testing::TempDir dir;
};

std::string sample() {
    std::mt19937 rng(3);
    std::string s = "the quick brown fox jumps over the lazy dog\n";
    for (int i = 0; i < 3000; ++i) s += static_cast<char>(i % 5 == 0 ? rng() : 'a' + i % 13);
    return s;
}

TEST_F(Oxkit, TextEncodingsRoundTrip) {
    const std::string bytes = sample();
    using Args = std::vector<std::string>;
    const std::pair<Args, Args> pairs[] = {
        {{"hex"}, {"unhex"}},
        {{"base64"}, {"unbase64"}},
        {{"base64", "--url-safe"}, {"unbase64", "--url-safe"}},
    };
    for (const auto& [encode, decode] : pairs) {
        const Result text = run(encode, bytes);
        ASSERT_EQ(text.status, 0) << text.err;
        const Result back = run(decode, text.out);
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, bytes) << encode.back();
    }
    EXPECT_EQ(run({"hex"}, std::string("\x00\xAB\x7F", 3)).out, "00AB7F\n");
    EXPECT_EQ(run({"base64", "--url-safe"}, "\xFB\xFF").out, "-_8\n");
}

TEST_F(Oxkit, DigestsFromFileOrStandardInput) {
    spit(path("abc"), "abc");
    EXPECT_EQ(run({"sha256", path("abc")}).out, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n");
    EXPECT_EQ(run({"sha1"}, "abc").out, "A9993E364706816ABA3E25717850C26C9CD0D89D\n");
    EXPECT_EQ(run({"md5", "-"}, "").out, "D41D8CD98F00B204E9800998ECF8427E\n");
    EXPECT_EQ(run({"hmac-sha256", "--key-hex", "4A656665"}, "what do ya want for nothing?").out,
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843\n");
    // -o writes the file instead of standard output.
    const Result r = run({"md5", path("abc"), "-o", path("digest")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(path("digest")), "900150983CD24FB0D6963F7D28E17F72\n");
}

TEST_F(Oxkit, EncryptDecryptRoundTrip) {
    const std::string key = "000102030405060708090A0B0C0D0E0F1011121314151617", iv = "F0E0D0C0B0A090807060504030201000";
    const Result sealed = run({"encrypt", "--key-hex", key, "--iv-hex", iv}, sample());
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.out.size(), 16 + 16 * (sample().size() / 16 + 1));
    const Result opened = run({"decrypt", "--key-hex", key}, sealed.out);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, sample());
}

TEST_F(Oxkit, CompressionRoundTripsEveryType) {
    for (const char* type : {"lzfse", "lz4", "lzma", "zlib"}) {
        const Result packed = run({"compress", "--type", type}, sample());
        ASSERT_EQ(packed.status, 0) << type << ": " << packed.err;
        EXPECT_LT(packed.out.size(), sample().size()) << type;
        spit(path("packed"), packed.out);
        const Result plain = run({"decompress", "--type", type, path("packed"), "-o", path("plain")});
        ASSERT_EQ(plain.status, 0) << type << ": " << plain.err;
        EXPECT_EQ(slurp(path("plain")), sample()) << type;
    }
}

TEST_F(Oxkit, ProtectedFilesRoundTripAndMatchTheKitsReader) {
    const Result sealed = run({"protect", "--key", "s3cret"}, sample());
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    const ox::Bytes key{'s', '3', 'c', 'r', 'e', 't'};
    const ox::Bytes secure(sealed.out.begin(), sealed.out.end());
    const auto content = ox::OXSecureFile::dataWithSecureData(secure, key, nullptr);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content->begin(), content->end()), sample());
    EXPECT_EQ(run({"unprotect", "--key", "s3cret"}, sealed.out).out, sample());
}

TEST_F(Oxkit, FailuresPrintTheErrorRecordAndExitNonZero) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string stderrPart;
    };
    const Case cases[] = {
        {{"unhex"}, "0G", 1, "error 12 (com.orrimax): Invalid char 'G' at position 1"},
        {{"unhex"}, "ABC", 1, "error 12 (com.orrimax): Given string's length should be even, got: 3"},
        {{"decrypt", "--key-hex", "00112233445566778899AABBCCDDEEFF"}, "short", 1,
         "error 11 (com.orrimax): Data is too small: 5, expected at least 16 bytes"},
        {{"decompress", "--type", "zlib"}, "not deflate at all", 1, "error 10 (com.orrimax): "},
        {{"unprotect", "--key", "k"}, "plain text", 1, "error 10 (com.orrimax): "},
        {{"unbase64"}, "Zm9", 1, "no valid Base64"},
        {{"encrypt", "--key-hex", "00", "--iv-hex", "00"}, "x", 2, "--iv-hex must give exactly 16 bytes"},
        {{"compress", "--type", "brotli"}, "x", 2, "unknown --type brotli"},
        {{"hex", "--key", "x"}, "x", 2, "unknown option --key"},
        {{"hmac-sha256"}, "x", 2, "missing --key-hex"},
        {{"md5", "/nonexistent/file"}, "", 1, "cannot read /nonexistent/file"},
        {{"frobnicate"}, "", 2, "unknown command frobnicate"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

TEST_F(Oxkit, Help) {
    const Result all = run({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const char* name : {"hex", "unbase64", "hmac-sha256", "decompress", "unprotect"}) {
        EXPECT_NE(all.out.find(name), std::string::npos) << name;
    }
    const Result one = run({"encrypt", "--help"});
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.out.find("usage: oxkit encrypt --key-hex K --iv-hex V"), std::string::npos) << one.out;
    EXPECT_EQ(run({}).status, 2);
}

}  // namespace
