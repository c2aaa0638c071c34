/*
 * Runs the built oxkit program, found through OXKIT_PATH, as a child process via the shell, and
 * checks its exit status, standard output and standard error. The commands covered are encodings,
 * digests, MACs, encryption, compression, protected files, digest lists and option handling. run()
 * writes the given bytes to a stdin file and redirects all three streams to files in the test's
 * temporary directory. shell() takes a raw command line, run from that directory, for redirections
 * run() cannot express. Results are compared with kit functions or with external tools such as
 * sha256sum, base64, xz, lz4 and script; tests needing xz, lz4 or script skip when it is absent.
 * Status 2 marks usage mistakes, and 1 marks failed work.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/data/OXDataCompression.h"
#include "kit/data/OXDataEncoding.h"
#include "kit/data/OXDataHashing.h"
#include "kit/data/OXSecureFile.h"
#include "testing/TempDir.h"

namespace {

struct Result {
    int status;
    std::string out, err;
};

// Reads a whole file as bytes. A missing file yields an empty string, because the stream simply
// fails.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes exactly the given bytes, embedded NULs included, replacing any earlier content.
void spit(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Wraps s in single quotes for sh and turns each inner quote into '\'' (close, escaped quote,
// reopen). For example, a'b becomes 'a'\''b'. Newlines and backslashes need no escaping inside
// single quotes, which the awkward-name test relies on.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program with the given arguments and standard input.
class Oxkit : public ::testing::Test {
protected:
    // The stdin, stdout and stderr files are rewritten on every call, so only the latest run's
    // output is read back.
    Result run(const std::vector<std::string>& args, std::string_view stdinBytes = {}) {
        const auto in = dir.path() / "stdin", out = dir.path() / "stdout", err = dir.path() / "stderr";
        spit(in, stdinBytes);
        std::string command = quote(OXKIT_PATH);
        for (const auto& a : args) command += " " + quote(a);
        command += " < " + quote(in.string()) + " > " + quote(out.string()) + " 2> " + quote(err.string());
        const int raw = std::system(command.c_str());
        // system() returns a wait status. A child ended by a signal is reported as -1, so it never
        // passes for a real exit code.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    // A shell command line (the program's path in front), for redirections run() does not make.
    Result shell(const std::string& line) {
        const auto out = dir.path() / "stdout", err = dir.path() / "stderr";
        // The cd comes first so relative file names in line resolve inside the temporary
        // directory. line is deliberately left unquoted so callers can pass shell syntax.
        const std::string command = "cd " + quote(dir.path().string()) + " && " + quote(OXKIT_PATH) + " " + line +
                                    " > " + quote(out.string()) + " 2> " + quote(err.string());
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }

    ox::testing::TempDir dir;
};

// The fixed seed makes every call return the same 3044 bytes: a 44-byte sentence, then 3000 bytes
// where every fifth byte is random and the rest cycle through 'a' to 'm'. The repetition keeps the
// data compressible, and the random bytes cover values outside ASCII.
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
    // Each encoder's output is fed back to its decoder, which must reproduce the original bytes
    // exactly.
    for (const auto& [encode, decode] : pairs) {
        const Result text = run(encode, bytes);
        ASSERT_EQ(text.status, 0) << text.err;
        const Result back = run(decode, text.out);
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, bytes) << encode.back();
    }
    // Three bytes including a NUL give uppercase hex and a trailing newline.
    EXPECT_EQ(run({"hex"}, std::string("\x00\xAB\x7F", 3)).out, "00AB7F\n");
    // The URL-safe alphabet uses - and _ and omits padding, so two bytes give three characters
    // with no "=".
    EXPECT_EQ(run({"base64", "--url-safe"}, "\xFB\xFF").out, "-_8\n");
}

// The input can come from a path argument, from standard input with no argument, or from "-".
// --upper only changes the case of the hex.
TEST_F(Oxkit, DigestsFromFileOrStandardInput) {
    spit(path("abc"), "abc");
    EXPECT_EQ(run({"sha256", path("abc")}).out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    EXPECT_EQ(run({"sha1"}, "abc").out, "a9993e364706816aba3e25717850c26c9cd0d89d\n");
    EXPECT_EQ(run({"md5", "-"}, "").out, "d41d8cd98f00b204e9800998ecf8427e\n");
    EXPECT_EQ(run({"md5", "--upper"}, "").out, "D41D8CD98F00B204E9800998ECF8427E\n");
    // HMAC takes its key as hex and the message on standard input.
    EXPECT_EQ(run({"hmac-sha256", "--key-hex", "4A656665"}, "what do ya want for nothing?").out,
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843\n");
    // -o writes the file instead of standard output.
    const Result r = run({"md5", path("abc"), "-o", path("digest")});
    // With -o, standard output stays empty and the file receives the digest line with its newline.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(path("digest")), "900150983cd24fb0d6963f7d28e17f72\n");
}

TEST_F(Oxkit, EncryptDecryptRoundTrip) {
    // The key is 48 hex digits (24 bytes) and the IV 32 hex digits (16 bytes).
    const std::string key = "000102030405060708090A0B0C0D0E0F1011121314151617", iv = "F0E0D0C0B0A090807060504030201000";
    const Result sealed = run({"encrypt", "--key-hex", key, "--iv-hex", iv}, sample());
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    // For 3044 input bytes the expected size is 16 + 16 * (190 + 1) = 3072: whole 16-byte blocks,
    // with a full extra block when the length divides evenly, plus 16 more bytes. Decrypt is given
    // no IV, so the sealed output has to carry what it needs.
    EXPECT_EQ(sealed.out.size(), 16 + 16 * (sample().size() / 16 + 1));
    const Result opened = run({"decrypt", "--key-hex", key}, sealed.out);
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, sample());
}

// Every type must shrink the sample and round-trip through a file, with -o writing the plain
// result.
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

// The program's protected output must be readable by the kit's own OXSecureFile reader with the
// same key bytes, as well as by unprotect.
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

// Each case checks the status, a fragment of standard error, and that standard output stays empty.
// Status 1 covers bad data and unreadable files; status 2 covers usage mistakes.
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
        {{"decompress", "--type", "zlib"}, "not deflate at all", 1, "standard input: error 10 (com.orrimax): "},
        {{"unprotect", "--key", "k"}, "plain text", 1, "error 10 (com.orrimax): "},
        {{"unbase64"}, "Zm9", 1, "no valid Base64"},
        {{"encrypt", "--key-hex", "00", "--iv-hex", "00"}, "x", 2, "--iv-hex must give exactly 16 bytes"},
        {{"compress", "--type", "brotli"}, "x", 2, "unknown --type brotli"},
        {{"hex", "--key", "x"}, "x", 2, "unknown option --key"},
        {{"hmac-sha256"}, "x", 2, "missing --key-hex"},
        {{"md5", "/nonexistent/file"}, "", 1, "cannot read /nonexistent/file"},
        {{"frobnicate"}, "", 2, "unknown command frobnicate"},
    };
    // Since failing runs write nothing to standard output, a partial result never reaches a pipe.
    for (const Case& c : cases) {
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// The general help names every command. Per-command help shows that command's usage, and no
// arguments at all is a usage error.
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

// Inputs that cannot be read end the command with one line and status 1,
// whichever way the command reads (streamed or whole).
TEST_F(Oxkit, UnreadableInputIsOneLineAndStatusOne) {
    std::filesystem::create_directory(path("folder"));
    // The commands mix streamed and whole-input readers; encrypt here uses a 16-byte key.
    const std::string commands[] = {"sha256", "hex", "base64", "compress --type zlib", "unhex", "encrypt --key-hex "
                                    "000102030405060708090A0B0C0D0E0F --iv-hex 000102030405060708090A0B0C0D0E0F"};
    struct Case {
        std::string input, message;
    };
    const Case cases[] = {{"folder", "cannot read folder: Is a directory"},
                          {"missing", "cannot read missing: No such file"},
                          {"<&-", "cannot read standard input: Bad file descriptor"}};
    for (const std::string& command : commands) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command + " " + c.input);
            const Result r = shell(command + " " + c.input);
            EXPECT_EQ(r.status, 1);
            // rfind with position 0 checks that standard error starts with the prefix.
            EXPECT_EQ(r.err.rfind("oxkit: " + c.message, 0), 0u) << r.err;
            // Exactly one newline means a single line, with no extra diagnostics.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

// -o replaces the file only once the whole result is there, keeping its mode,
// and leaves no temporary file behind either way.
TEST_F(Oxkit, OutputFileIsReplacedOnlyOnSuccess) {
    spit(path("target"), "old content");
    // The mode is set here so the test can check later that a successful replacement keeps it.
    ASSERT_EQ(chmod(path("target").c_str(), 0640), 0);
    // Any temporary file written beside "target" contains that name, so a leftover one raises the
    // count.
    const auto entries = [this] {  // "target" and any temporary file beside it
        int count = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            count += e.path().filename().string().find("target") != std::string::npos;
        return count;
    };
    const auto before = entries();
    // A decoder failing on garbage must leave the old content in place.
    for (const char* type : {"zlib", "lzma", "lz4"}) {
        const Result r = run({"decompress", "--type", type, "-o", path("target")}, "this is no compressed data");
        EXPECT_EQ(r.status, 1) << type;
        EXPECT_EQ(slurp(path("target")), "old content") << type;
    }
    // An unreadable input with -o must not touch the target either.
    EXPECT_EQ(run({"sha256", "-o", path("target"), path("missing")}).status, 1);
    EXPECT_EQ(slurp(path("target")), "old content");
    EXPECT_EQ(entries(), before);

    const Result ok = run({"hex", "-o", path("target")}, "ab");
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(slurp(path("target")), "6162\n");
    struct stat st {};
    ASSERT_EQ(stat(path("target").c_str(), &st), 0);
    // The replacement keeps the earlier 0640 permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), before);
    // An output path in a missing directory fails with status 1.
    EXPECT_EQ(run({"hex", "-o", path("no-such-folder/target")}, "ab").status, 1);

    // Through a link the linked file gets the result and the link stays.
    std::filesystem::create_symlink(path("target"), path("link"));
    ASSERT_EQ(run({"hex", "-o", path("link")}, "cd").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
    EXPECT_EQ(slurp(path("target")), "6364\n");

    // A pipe is written in place, never replaced by a file.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    // cat is started in the background with a 20 s timeout, so a writer that replaced the pipe
    // would not leave the reader waiting forever. hex of empty input writes just "\n". The status
    // is saved before wait so the script exits with oxkit's own status.
    const std::string reader = "cd " + quote(dir.path().string()) + " && { timeout 20 cat pipe > from-pipe & } && " +
                               quote(OXKIT_PATH) + " hex -o pipe < /dev/null; status=$?; wait; exit $status";
    const int raw = std::system(("sh -c " + quote(reader)).c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0);
    EXPECT_EQ(slurp(path("from-pipe")), "\n");
    struct stat pipe {};
    // lstat is used so a pipe replaced by a regular file, or by a link, would show up.
    ASSERT_EQ(lstat(path("pipe").c_str(), &pipe), 0);
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
}

// A run killed before its rename once left its temporary file, as large as
// the output, for good; the next run writing there removes it (and only
// files of processes that are gone).
TEST_F(Oxkit, TemporaryFilesOfKilledRunsAreRemovedByTheNextRun) {
    // A child that exits at once, once reaped by waitpid, gives a process id that is known to be
    // gone.
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // Temporary names follow .target.tmp-PID-suffix. The stale file uses the dead pid.
    const std::string stale = ".target.tmp-" + std::to_string(gone) + "-Ab12Cd";
    const std::string live = ".target.tmp-1-Ef34Gh";  // process 1 runs for as long as the system does
    spit(path(stale.c_str()), "left by a killed run");
    spit(path(live.c_str()), "being written");
    // The run must delete only the file of the dead process and keep the one of a running process.
    ASSERT_EQ(run({"hex", "-o", path("target")}, "ab").status, 0);
    EXPECT_EQ(slurp(path("target")), "6162\n");
    EXPECT_FALSE(std::filesystem::exists(path(stale.c_str())));
    EXPECT_TRUE(std::filesystem::exists(path(live.c_str())));
}

// Streamed work crosses chunk boundaries: the results equal the kit's
// whole-buffer ones for inputs of several chunks and odd sizes.
TEST_F(Oxkit, StreamedCommandsMatchTheWholeBufferResults) {
    std::mt19937 rng(11);
    // Sizes 0 and 1 test the edges. 2^18 + 1 = 262145 and 700001 span several chunks and end
    // mid-chunk.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, (std::size_t{1} << 18) + 1, std::size_t{700001}}) {
        SCOPED_TRACE(size);
        ox::Bytes bytes(size);
        // Every seventh byte is random; the others are i % 31, which keeps the data compressible.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng() : i % 31);
        const std::string text(bytes.begin(), bytes.end());
        spit(path("in"), text);
        // --upper digest output and plain hex output both match ox_hexString, which is uppercase
        // as the "00AB7F" case shows.
        EXPECT_EQ(run({"sha256", "--upper", path("in")}).out, ox::ox_hexString(ox::ox_SHA256(bytes)) + "\n");
        EXPECT_EQ(run({"base64", path("in")}).out, ox::ox_base64(bytes) + "\n");
        EXPECT_EQ(run({"base64", "--url-safe", path("in")}).out, ox::ox_urlSafeBase64(bytes) + "\n");
        EXPECT_EQ(run({"hex", path("in")}).out, ox::ox_hexString(bytes) + "\n");
        for (const char* type : {"zlib", "lzma", "lz4", "lzfse", "lz4-frame"}) {
            const Result packed = run({"compress", "--type", type, path("in"), "-o", path("packed")});
            ASSERT_EQ(packed.status, 0) << type << packed.err;
            // The --type=VALUE form is accepted as well as a separate value.
            const Result plain = run({"decompress", "--type=" + std::string(type), path("packed")});
            ASSERT_EQ(plain.status, 0) << type << plain.err;
            // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing hundreds of
            // kilobytes.
            EXPECT_TRUE(plain.out == text) << type;
        }
    }
}

// Base64 text as the base64 tool writes it (wrapped at 76 columns) and in
// other line layouts decodes; padding inside the text does not.
TEST_F(Oxkit, Unbase64SkipsLineBreaks) {
    const std::string bytes = sample();
    spit(path("in"), bytes);
    // The system base64 tool writes the wrapped form used as input here.
    const std::string wrapped = "cd " + quote(dir.path().string()) + " && base64 in > wrapped";
    ASSERT_EQ(std::system(wrapped.c_str()), 0);
    // If the first newline is not the last byte, the text really has several lines.
    ASSERT_NE(slurp(path("wrapped")).find('\n'), slurp(path("wrapped")).size() - 1);  // really wrapped
    const Result tool = run({"unbase64", path("wrapped")});
    ASSERT_EQ(tool.status, 0) << tool.err;
    EXPECT_TRUE(tool.out == bytes);

    struct Case {
        std::vector<std::string> args;
        std::string text, bytes;
        int status;
    };
    // CRLF line ends, breaks inside a group and blank-only input all decode. Padding followed by
    // more text, a truncated final group, or a character outside the alphabet fail with status 1.
    const Case cases[] = {
        {{"unbase64"}, "Zm9v\r\nYmFy\r\nYg==\r\n", "foobarb", 0},
        {{"unbase64"}, "Zm\n9vY\nmFy\n", "foobar", 0},
        {{"unbase64"}, "\n\n", "", 0},
        {{"unbase64", "--url-safe"}, "-_-_\n-_8\n", "\xFB\xFF\xBF\xFB\xFF", 0},
        {{"unbase64"}, "Zg==\nZg==\n", "", 1},
        {{"unbase64"}, "Zm9v\nYmF", "", 1},
        {{"unbase64"}, "Zm9v*mFy", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result r = run(c.args, c.text);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.bytes);
        } else {
            EXPECT_NE(r.err.find("standard input: the input is no valid"), std::string::npos) << r.err;
        }
    }
}

// A stream that holds no bytes decodes to an empty output, as xz -d does.
TEST_F(Oxkit, EmptyStreamsDecodeToNothing) {
    // An empty input still compresses to a non-empty stream. Decoding that stream gives an empty
    // result that replaces the old content.
    for (const char* type : {"zlib", "lzma", "lz4", "lzfse", "lz4-frame"}) {
        const Result packed = run({"compress", "--type", type});
        ASSERT_EQ(packed.status, 0) << type << packed.err;
        EXPECT_FALSE(packed.out.empty()) << type;
        spit(path("packed"), packed.out);
        spit(path("plain"), "old content");
        const Result plain = run({"decompress", "--type", type, path("packed"), "-o", path("plain")});
        EXPECT_EQ(plain.status, 0) << type << plain.err;
        EXPECT_EQ(slurp(path("plain")), "") << type;
    }
    EXPECT_EQ(shell("decompress --type lzma < /dev/null").status, 1);  // no stream at all is still an error
    if (std::system("command -v xz > /dev/null") != 0) GTEST_SKIP() << "xz is not installed";
    // xz writes a valid stream holding no data, which --type lzma must accept.
    ASSERT_EQ(std::system(("xz -c < /dev/null > " + quote(path("empty.xz"))).c_str()), 0);
    const Result r = run({"decompress", "--type", "lzma", path("empty.xz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// --type lz4-frame reads and writes the lz4 tool's files; failures name the file.
TEST_F(Oxkit, Lz4FramesInteroperateWithTheLz4Tool) {
    if (std::system("command -v lz4 > /dev/null") != 0) GTEST_SKIP() << "lz4 is not installed";
    // The long run of 'z' gives long matches and several blocks between two copies of the sample.
    const std::string bytes = sample() + std::string(200000, 'z') + sample();
    spit(path("in"), bytes);
    const auto sh = [this](const std::string& line) {
        return std::system(("cd " + quote(dir.path().string()) + " && " + line).c_str());
    };
    // tool.lz4 uses default settings. twice.lz4 is two frames back to back, and linked.lz4 uses
    // the lz4 tool's -BD (dependent blocks) with block size option 4.
    ASSERT_EQ(sh("lz4 -q -c in > tool.lz4 && cat tool.lz4 tool.lz4 > twice.lz4 && lz4 -q -c -BD -B4 in > linked.lz4"), 0);
    for (const char* packed : {"tool.lz4", "linked.lz4"}) {
        const Result r = run({"decompress", "--type", "lz4-frame", path(packed)});
        ASSERT_EQ(r.status, 0) << packed << r.err;
        EXPECT_TRUE(r.out == bytes) << packed;
    }
    // Concatenated frames decode to the concatenated contents.
    const Result twice = run({"decompress", "--type", "lz4-frame", path("twice.lz4")});
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_TRUE(twice.out == bytes + bytes);

    // The reverse direction: the lz4 tool must read this program's frame output.
    ASSERT_EQ(run({"compress", "--type", "lz4-frame", path("in"), "-o", path("ours.lz4")}).status, 0);
    ASSERT_EQ(sh("lz4 -q -d -c ours.lz4 > back"), 0);
    EXPECT_TRUE(slurp(path("back")) == bytes);

    // cut.lz4 lacks its last three bytes, and flipped.lz4 has one bit changed mid-file. Each must
    // fail with status 1 and a message that starts with the file name.
    const std::string whole = slurp(path("tool.lz4"));
    spit(path("cut.lz4"), whole.substr(0, whole.size() - 3));
    std::string flipped = whole;
    flipped[flipped.size() / 2] ^= 0x20;
    spit(path("flipped.lz4"), flipped);
    for (const char* name : {"cut.lz4", "flipped.lz4"}) {
        const Result r = shell(std::string("decompress --type lz4-frame ") + name + " -o out");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err.rfind(std::string("oxkit: ") + name + ": error 10 (com.orrimax): ", 0), 0u) << r.err;
    }
}

// The streamed decoders write what they can before the input ends: the writer
// holds the rest of its input back until the first output has arrived.
TEST_F(Oxkit, StreamedDecodersWriteBeforeTheInputEnds) {
    std::string frame;
    {
        // This scope keeps the compression Result for the frame case separate from the later ones.
        const Result r = run({"compress", "--type", "lz4-frame"}, sample());
        ASSERT_EQ(r.status, 0) << r.err;
        frame = r.out;
    }
    const Result blocks = run({"compress", "--type", "lz4"}, sample());
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    const Result fse = run({"compress", "--type", "lzfse"}, sample());
    ASSERT_EQ(fse.status, 0) << fse.err;
    // 3000 bytes is a multiple of 3, so the base64 text ends without padding and further groups
    // may follow.
    const std::string whole = sample().substr(0, 3000);  // no padding: more text may follow
    const Result text = run({"base64"}, whole);
    struct Case {
        std::string command, first, rest, expected;
    };
    // In each case the first part alone must produce output. The frame case adds a second whole
    // frame, the base64 case a further group, and the lz4 and lzfse cases withhold the final four
    // bytes and then supply them as the rest.
    const Case cases[] = {
        {"decompress --type lz4-frame", frame, frame, sample() + sample()},
        {"unbase64", text.out, "Zm9v\n", whole + "foo"},
        {"decompress --type lz4", blocks.out.substr(0, blocks.out.size() - 4), "bv4$", sample()},
        {"decompress --type lzfse", fse.out.substr(0, fse.out.size() - 4), "bvx$", sample()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        spit(path("first"), c.first);
        spit(path("rest"), c.rest);
        std::filesystem::remove(path("out"));
        // The loop gives up after 20 s so a decoder that waits for the end fails instead of hanging.
        const std::string line = "cd " + quote(dir.path().string()) +
                                 " && { cat first; i=0; while [ ! -s out ] && [ $i -lt 400 ]; do sleep 0.05; "
                                 "i=$((i+1)); done; [ -s out ] && echo early > seen; cat rest; } | " +
                                 quote(OXKIT_PATH) + " " + c.command + " > out";
        // The file "seen" is created only if output appeared before the rest was sent, which
        // proves the decoder wrote early.
        ASSERT_EQ(std::system(("sh -c " + quote(line)).c_str()), 0);
        EXPECT_EQ(slurp(path("seen")), "early\n");
        EXPECT_TRUE(slurp(path("out")) == c.expected);
        // Removing "seen" keeps one case's success from carrying into the next.
        std::filesystem::remove(path("seen"));
    }
}

// The sum tools' formats, both ways, with the coreutils tool as the reference.
TEST_F(Oxkit, DigestListsInTheSumToolsFormats) {
    spit(path("a"), "abc");
    spit(path("b"), "hello\n");
    const auto tool = [this](const std::string& args) {
        const std::string out = (dir.path() / "tool.out").string();
        EXPECT_EQ(std::system(("cd " + quote(dir.path().string()) + " && sha256sum " + args + " > " + quote(out)).c_str()),
                  0);
        return slurp(out);
    };
    // --sum and --tag must match sha256sum byte for byte. Without either, several files give the
    // sum format, and a single file gives a bare digest.
    EXPECT_EQ(shell("sha256 --sum a b").out, tool("a b"));
    EXPECT_EQ(shell("sha256 --tag a").out, tool("--tag a"));
    EXPECT_EQ(shell("sha256 a b").out,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a\n"
              "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03  b\n");
    EXPECT_EQ(shell("sha256 a").out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");

    // The list comes from sha256sum itself, so the check reads the reference format.
    spit(path("list"), tool("a b"));
    Result checked = shell("sha256 -c list");
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "a: OK\nb: OK\n");
    spit(path("tags"), tool("--tag a"));
    // --check is a flag, so giving it a value is a usage error with status 2.
    EXPECT_EQ(shell("sha256 --check=tags").status, 2);  // --check takes no value
    EXPECT_EQ(shell("sha256 --check tags").out, "a: OK\n");

    // A changed file shows FAILED with status 1, and a removed file shows "FAILED open or read".
    spit(path("b"), "changed\n");
    checked = shell("sha256 -c list");
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.out, "a: OK\nb: FAILED\n");
    std::filesystem::remove(path("a"));
    checked = shell("sha256 -c list");
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find("a: FAILED open or read"), std::string::npos) << checked.out;
    spit(path("bad-list"), "not a checksum line\n");
    // A list with no valid line fails with status 1.
    EXPECT_EQ(shell("sha256 -c bad-list").status, 1);

    // One unreadable file among several: the others are still listed.
    const Result some = shell("sha256 --sum missing b");
    EXPECT_EQ(some.status, 1);
    EXPECT_NE(some.out.find("  b\n"), std::string::npos) << some.out;
    EXPECT_NE(some.err.find("cannot read missing"), std::string::npos) << some.err;
}

// Awkward names and the check options, each run beside sha256sum: the same
// lines on standard output and the same status, both ways.
TEST_F(Oxkit, DigestListsMatchTheSumToolOnAwkwardNamesAndCheckOptions) {
    // These names hold a backslash, a newline and a carriage return, so both tools must apply the
    // same escaping in their output lines.
    const std::string names[] = {"back\\slash.txt", "new\nline", "car\rriage", "both\\and\nmore", "plain name"};
    std::string all;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // File i holds i + 1 'x' bytes, so every file gets a different digest.
        spit(path(names[i].c_str()), std::string(i + 1, 'x'));
        all += " " + quote(names[i]);
    }
    // Our options, then the tool's where they differ.
    const auto both = [this](const std::string& args, std::optional<std::string> toolArgs = std::nullopt) {
        SCOPED_TRACE(args);
        const std::string tool =
            "cd " + quote(dir.path().string()) + " && sha256sum " + toolArgs.value_or(args) + " > tool.out 2> /dev/null";
        const int raw = std::system(tool.c_str());
        const Result ours = shell("sha256 " + args);
        EXPECT_EQ(ours.out, slurp(path("tool.out")));
        EXPECT_EQ(ours.status, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1) << ours.err;
        return ours;
    };
    // This program's --sum corresponds to the tool's default output.
    both("--sum" + all, all);
    for (const std::string& name : names) both("--tag " + quote(name));

    // Lists the tool wrote, with a changed file, a missing one and a malformed line.
    ASSERT_EQ(std::system(("cd " + quote(dir.path().string()) + " && sha256sum" + all + " > S && sha256sum --tag" + all +
                           " > T").c_str()),
              0);
    for (const char* list : {"S", "T"}) both(std::string("-c ") + list);
    spit(path("changed"), "1");
    // M adds an entry for a missing file and a malformed line to a valid list; OnlyMissing and
    // Mismatch isolate one of each problem.
    spit(path("M"), slurp(path("S")) +
                        "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb  missing\n"
                        "not a checksum line\n");
    spit(path("Present"), slurp(path("S")) + "not a checksum line\n");
    spit(path("OnlyMissing"), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb  missing\n");
    spit(path("Mismatch"), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb  changed\n");
    for (const char* args : {"-c M", "-c --status M", "-c --quiet M", "-c --ignore-missing M", "-c --quiet Present",
                             "-c --strict Present", "-c Present", "-c --ignore-missing OnlyMissing", "-c --quiet Mismatch",
                             "-c --status Mismatch", "-c --status S"})
        both(args);
    // With --ignore-missing and nothing verified, standard error says so.
    EXPECT_NE(shell("sha256 -c --ignore-missing OnlyMissing").err.find("no file was verified"), std::string::npos);
    EXPECT_NE(shell("sha256 -c Present").err.find("1 line is improperly formatted"), std::string::npos);
    // --status applies only with --check, so giving it alone is a usage error.
    EXPECT_EQ(shell("sha256 --status a").status, 2);  // only with --check
}

TEST_F(Oxkit, OptionConventions) {
    // A file whose name starts with '-' can only be reached after "--".
    spit(path("-odd"), "abc");
    spit(path("key"), "Jefe");
    const std::string mac = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843\n";
    const std::string message = "what do ya want for nothing?";
    EXPECT_EQ(run({"hmac-sha256", "--key-hex=4A656665"}, message).out, mac);
    EXPECT_EQ(run({"hmac-sha256", "--key-file", path("key")}, message).out, mac);
    // Naming an unset environment variable for the key is a usage error.
    EXPECT_EQ(shell("hmac-sha256 --key-env OXKIT_TEST_KEY < /dev/null").status, 2);
    EXPECT_EQ(run({"sha256", "--", path("-odd")}).status, 0);
    EXPECT_EQ(shell("sha256 -- -odd").out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    // setenv affects this process, and the child started by system() inherits it.
    ASSERT_EQ(setenv("OXKIT_TEST_KEY", "4A656665", 1), 0);
    EXPECT_EQ(run({"hmac-sha256", "--key-env", "OXKIT_TEST_KEY"}, message).out, mac);
    unsetenv("OXKIT_TEST_KEY");

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each usage mistake exits 2 with its message on standard error.
    const Case usage[] = {
        {{"hmac-sha256", "--key-hex", "00", "--key-file", path("key")}, "give the key once"},
        {{"hmac-sha256", "--key-file", path("missing")}, "--key-file: cannot read"},
        {{"sha256", "--sum=yes"}, "--sum takes no value"},
        {{"sha256", "--sum", "--tag"}, "exclude each other"},
        {{"hex", "a", "b"}, "more than one input file"},
        {{"compress", "--type"}, "--type needs a value"},
    };
    for (const Case& c : usage) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind at position 0 checks that the version line starts with "oxkit ".
    EXPECT_EQ(version.out.rfind("oxkit ", 0), 0u) << version.out;
    EXPECT_EQ(run({"-V"}).out, version.out);
    // Short options as getopt takes them: bundled, and with the value attached or next.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"hex", "-qfo" + path("bundled")},
                                                 std::vector<std::string>{"hex", "-qf", "-o", path("bundled")},
                                                 std::vector<std::string>{"hex", "-o" + path("bundled"), "-q"}}) {
        std::filesystem::remove(path("bundled"));
        const Result r = run(args, "ab");
        EXPECT_EQ(r.status, 0) << args[1] << r.err;
        EXPECT_EQ(slurp(path("bundled")), "6162\n") << args[1];
    }
    // In a bundle, each letter is checked as a separate option.
    EXPECT_NE(run({"hex", "-qx"}).err.find("unknown option -x"), std::string::npos);
    EXPECT_NE(run({"--help"}).out.find("Exit status"), std::string::npos);
}

// On a terminal (a pseudo-terminal from script(1)), binary output needs --force;
// text output and -o FILE do not.
TEST_F(Oxkit, BinaryOutputIsRefusedOnATerminal) {
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
    spit(path("in"), "some text to compress");
    const auto onTerminal = [this](const std::string& args) {
        const std::string log = (dir.path() / "terminal.log").string();
        const std::string inner = quote(OXKIT_PATH) + " " + args;
        // script -qec runs the command on a pseudo-terminal with its own output going to
        // /dev/null. The terminal text it relays goes to the log, with standard error merged in.
        const std::string command = "cd " + quote(dir.path().string()) + " && script -qec " + quote(inner) +
                                    " /dev/null < /dev/null > " + quote(log) + " 2>&1";
        const int raw = std::system(command.c_str());
        // Standard error is already part of the log, so the err field stays empty.
        return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(log), ""};
    };
    const Result refused = onTerminal("compress --type zlib in");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("refusing to write binary output to a terminal"), std::string::npos) << refused.out;
    // --force allows binary output anyway, and -o sends it to a file instead of the terminal.
    EXPECT_EQ(onTerminal("compress --type zlib --force in").status, 0);
    EXPECT_EQ(onTerminal("compress --type zlib in -o packed").status, 0);
    const Result text = onTerminal("sha256 in");
    EXPECT_EQ(text.status, 0);
    // Hex digest text is not binary, so no refusal appears.
    EXPECT_EQ(text.out.find("refusing"), std::string::npos);
}

}  // namespace
