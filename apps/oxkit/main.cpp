// oxkit: command-line access to the kit's data transforms, protected files and
// random generator. The first argument names a subcommand; the rest go to it.
// Data commands read a FILE argument or standard input in chunks and write
// standard output or -o FILE (replaced only once the result is complete). A
// failure prints one line (the error record's code and description where there
// is one) and exits with 1; a usage mistake exits with 2.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "apps/oxkit/StreamIO.h"
#include "kit/data/OXDataCompression.h"
#include "kit/data/OXDataEncoding.h"
#include "kit/data/OXDataEncryption.h"
#include "kit/data/OXDataHashing.h"
#include "kit/data/OXSecureFile.h"
#include "kit/data/internal/CompressionStream.h"
#include "kit/data/internal/Lz4Block.h"
#include "kit/data/internal/Lz4FrameStream.h"
#include "kit/data/internal/Lzfse.h"
#include "kit/errors/OXError.h"

namespace {

using ox::Bytes;
using oxkit::Input;
using oxkit::Output;

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// Read size of the streamed commands: large enough that system calls cost
// nothing beside the work, small enough for constant memory.
constexpr std::size_t kChunk = std::size_t{1} << 18;

struct Options {
    std::vector<std::string> inputs;    // none or "-": standard input
    std::optional<std::string> output;  // absent: standard output
    std::optional<std::string> keyHex, keyFile, keyEnv, ivHex, key, type;
    bool urlSafe = false, help = false, force = false, quiet = false, sum = false, tag = false, check = false;
};

struct UsageError {
    std::string message;
};

struct Command {
    std::string_view name;
    std::string_view synopsis;
    std::string_view summary;
    // Option names the command accepts (besides -o, -f/--force, -q and --help).
    std::vector<std::string_view> accepts;
    int (*run)(const Options&, std::ostream& err);
    bool manyInputs = false;
};

// ---- input and output ----

std::string inputName(const Options& o) { return o.inputs.empty() ? "-" : o.inputs.front(); }

// Feeds the input to `take` chunk by chunk; false (after a message) on a read error.
template <class F>
bool forEachChunk(Input& in, const Options& o, F&& take, std::size_t chunkSize = kChunk) {
    std::vector<std::uint8_t> chunk(chunkSize);
    oxkit::Progress progress(!o.quiet, in.size());
    for (;;) {
        const auto n = in.read(chunk, std::cerr);
        if (!n) return false;
        if (*n == 0) return true;
        if (!take(std::span<const std::uint8_t>(chunk.data(), *n))) return false;
        progress.advance(*n);
    }
}

std::optional<Bytes> readAll(const Options& o, std::ostream& err) {
    auto in = Input::open(inputName(o), err);
    if (!in) return std::nullopt;
    return in->readAll(err);
}

// Text input without its trailing line break and spaces, so that what a text
// command printed can be fed back as it is.
std::optional<std::string> readTextInput(const Options& o, std::ostream& err) {
    auto bytes = readAll(o, err);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

int writeWhole(const Options& o, std::ostream& err, std::span<const std::uint8_t> bytes, bool binary) {
    auto out = Output::open(o.output, binary, o.force, err);
    return out && out->write(bytes, err) && out->commit(err) ? 0 : kFailure;
}

int writeBytes(const Options& o, std::ostream& err, const Bytes& bytes) { return writeWhole(o, err, bytes, true); }

// subject, when given, names the input the error is about.
int reportError(std::ostream& err, const ox::ErrorRef& error, std::string_view subject = {}) {
    err << "oxkit: ";
    if (!subject.empty()) err << subject << ": ";
    if (!error) {
        err << "failed\n";
        return kFailure;
    }
    const std::string description = ox::ox_errorDescription(error).value_or(error->localizedDescription());
    err << "error " << error->code() << " (" << error->domain() << "): " << description << '\n';
    return kFailure;
}

Bytes hexOption(const std::optional<std::string>& text, std::string_view name) {
    if (!text) throw UsageError{"missing " + std::string(name)};
    ox::ErrorRef error;
    auto bytes = ox::ox_dataWithHexString(*text, &error);
    if (!bytes) throw UsageError{std::string(name) + ": " + ox::ox_errorDescription(error).value_or("bad hex")};
    return *bytes;
}

// A key in hexadecimal from --key-hex, from the environment variable --key-env
// names (so it stays out of the process list), or the raw bytes of --key-file.
Bytes keyOption(const Options& o) {
    const int given = (o.keyHex ? 1 : 0) + (o.keyFile ? 1 : 0) + (o.keyEnv ? 1 : 0);
    if (given == 0) throw UsageError{"missing --key-hex (or --key-file FILE, --key-env NAME)"};
    if (given > 1) throw UsageError{"give the key once: --key-hex, --key-file or --key-env"};
    if (o.keyHex) return hexOption(o.keyHex, "--key-hex");
    if (o.keyEnv) {
        const char* value = std::getenv(o.keyEnv->c_str());
        if (!value) throw UsageError{"--key-env: the environment has no " + *o.keyEnv};
        return hexOption(std::string(value), "--key-env " + *o.keyEnv);
    }
    std::ostringstream problem;
    auto in = Input::open(*o.keyFile, problem);
    auto bytes = in ? in->readAll(problem) : std::nullopt;
    if (!bytes) {
        std::string text = problem.str();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        throw UsageError{"--key-file: " + text.substr(text.find(": ") + 2)};
    }
    return *bytes;
}

// --type: the kit's four formats, and the frame format of the lz4 tool's files.
struct CodecType {
    ox::OXCompressionType kit;
    bool lz4Frame = false;
};

CodecType typeOption(const Options& o) {
    if (!o.type) throw UsageError{"missing --type"};
    if (*o.type == "lzfse") return {ox::OXCompressionTypeLZFSE};
    if (*o.type == "lz4") return {ox::OXCompressionTypeLZ4};
    if (*o.type == "lz4-frame") return {ox::OXCompressionTypeLZ4, true};
    if (*o.type == "lzma") return {ox::OXCompressionTypeLZMA};
    if (*o.type == "zlib") return {ox::OXCompressionTypeZLIB};
    throw UsageError{"unknown --type " + *o.type + " (lzfse, lz4, lz4-frame, lzma or zlib)"};
}

Bytes keyTextOption(const Options& o) {
    if (!o.key || o.key->empty()) throw UsageError{"missing or empty --key"};
    return Bytes(o.key->begin(), o.key->end());
}

// ---- commands ----

int runHex(const Options& o, std::ostream& err) {
    auto in = Input::open(inputName(o), err);
    if (!in) return kFailure;
    auto out = Output::open(o.output, false, o.force, err);
    if (!out) return kFailure;
    const bool ok = forEachChunk(*in, o, [&](std::span<const std::uint8_t> chunk) {
        return out->write(ox::ox_hexString(Bytes(chunk.begin(), chunk.end())), err);
    });
    return ok && out->write(std::string_view("\n"), err) && out->commit(err) ? 0 : kFailure;
}

int runUnhex(const Options& o, std::ostream& err) {
    auto text = readTextInput(o, err);
    if (!text) return kFailure;
    ox::ErrorRef error;
    auto bytes = ox::ox_dataWithHexString(*text, &error);
    return bytes ? writeBytes(o, err, *bytes) : reportError(err, error);
}

// Encodes whole groups of three bytes per chunk, so no padding appears before the end.
int runBase64(const Options& o, std::ostream& err) {
    auto in = Input::open(inputName(o), err);
    if (!in) return kFailure;
    auto out = Output::open(o.output, false, o.force, err);
    if (!out) return kFailure;
    const auto encode = [&](const Bytes& bytes) { return o.urlSafe ? ox::ox_urlSafeBase64(bytes) : ox::ox_base64(bytes); };
    Bytes pending;
    const bool ok = forEachChunk(*in, o, [&](std::span<const std::uint8_t> chunk) {
        pending.insert(pending.end(), chunk.begin(), chunk.end());
        const std::size_t whole = pending.size() / 3 * 3;
        if (whole == 0) return true;
        const bool written = out->write(encode(Bytes(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole))), err);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        return written;
    });
    return ok && (pending.empty() || out->write(encode(pending), err)) && out->write(std::string_view("\n"), err) &&
                   out->commit(err)
               ? 0
               : kFailure;
}

// Decodes as the text arrives. White space anywhere (the line breaks of
// wrapped text above all) is skipped, as the base64 tool's decoder does; only
// the last group of four may carry padding.
int runUnbase64(const Options& o, std::ostream& err) {
    auto in = Input::open(inputName(o), err);
    if (!in) return kFailure;
    auto out = Output::open(o.output, true, o.force, err);
    if (!out) return kFailure;
    std::string pending;
    bool invalid = false;
    const auto decode = [&](std::string_view groups) {
        auto bytes = o.urlSafe ? ox::initWithURLSafeBase64EncodedString(groups) : ox::dataWithBase64EncodedString(groups);
        if (!bytes) {
            invalid = true;
            return false;
        }
        return out->write(*bytes, err);
    };
    const bool ok = forEachChunk(*in, o, [&](std::span<const std::uint8_t> chunk) {
        std::size_t kept = pending.size();
        pending.resize(kept + chunk.size());
        for (const std::uint8_t c : chunk) {
            pending[kept] = static_cast<char>(c);
            kept += !(c == ' ' || (c >= '\t' && c <= '\r'));
        }
        pending.resize(kept);
        // The last character stays behind, so a group decoded here is never the final one.
        if (pending.size() <= 4) return true;
        const std::size_t whole = (pending.size() - 1) / 4 * 4;
        if (pending[whole - 1] == '=') {
            invalid = true;  // text after the padding
            return false;
        }
        const bool written = decode(std::string_view(pending).substr(0, whole));
        pending.erase(0, whole);
        return written;
    });
    if (ok && decode(pending) && out->commit(err)) return 0;
    if (invalid) err << "oxkit: " << in->displayName() << ": the input is no valid " << (o.urlSafe ? "URL-safe " : "") << "Base64 text\n";
    return kFailure;
}

std::optional<Bytes> digestOf(Input& in, const Options& o, ox::OXDigestAlgorithm algorithm, const Bytes& key) {
    ox::OXDigestStream stream(algorithm, key);
    const bool ok = forEachChunk(in, o, [&](std::span<const std::uint8_t> chunk) {
        stream.update(chunk);
        return true;
    });
    if (!ok) return std::nullopt;
    return stream.finish();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string_view tagName(ox::OXDigestAlgorithm algorithm) {
    switch (algorithm) {
        case ox::OXDigestAlgorithm::MD5: return "MD5";
        case ox::OXDigestAlgorithm::SHA1: return "SHA1";
        case ox::OXDigestAlgorithm::SHA256: return "SHA256";
        case ox::OXDigestAlgorithm::HMACSHA256: return "HMAC-SHA256";
    }
    return "";
}

// -c: lines "DIGEST  NAME" (or "DIGEST *NAME", or the --tag form) as the sum
// tools write them; each file is read again and compared.
int checkDigests(const Options& o, ox::OXDigestAlgorithm algorithm, const Bytes& key, std::ostream& err) {
    auto list = readAll(o, err);
    if (!list) return kFailure;
    auto out = Output::open(o.output, false, o.force, err);
    if (!out) return kFailure;
    std::istringstream lines(std::string(list->begin(), list->end()));
    std::string line;
    int failed = 0, unreadable = 0, malformed = 0, checked = 0;
    const std::string tagPrefix = std::string(tagName(algorithm)) + " (";
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::string expected, name;
        if (line.rfind(tagPrefix, 0) == 0 && line.find(") = ") != std::string::npos) {
            const auto close = line.rfind(") = ");
            name = line.substr(tagPrefix.size(), close - tagPrefix.size());
            expected = line.substr(close + 4);
        } else if (const auto gap = line.find(' '); gap != std::string::npos && gap + 2 <= line.size() &&
                                                      (line[gap + 1] == ' ' || line[gap + 1] == '*')) {
            expected = line.substr(0, gap);
            name = line.substr(gap + 2);
        } else {
            ++malformed;
            continue;
        }
        ++checked;
        auto in = Input::open(name, err);
        auto digest = in ? digestOf(*in, o, algorithm, key) : std::nullopt;
        std::string verdict = "OK";
        if (!digest) {
            verdict = "FAILED open or read";
            ++unreadable;
        } else if (lower(ox::ox_hexString(*digest)) != lower(expected)) {
            verdict = "FAILED";
            ++failed;
        }
        if (!out->write(name + ": " + verdict + "\n", err)) return kFailure;
    }
    if (malformed) err << "oxkit: " << malformed << " line(s) are not formatted as DIGEST  NAME\n";
    if (failed) err << "oxkit: WARNING: " << failed << " computed checksum(s) did NOT match\n";
    if (unreadable) err << "oxkit: WARNING: " << unreadable << " listed file(s) could not be read\n";
    if (checked == 0) err << "oxkit: no properly formatted checksum lines found\n";
    if (!out->commit(err)) return kFailure;
    return failed || unreadable || malformed || checked == 0 ? kFailure : 0;
}

// One digest per input. One input gives the bare upper-case digest; several
// (or --sum) give "digest  name" lines, --sum and --tag in the sum tools' forms.
int runDigests(const Options& o, ox::OXDigestAlgorithm algorithm, const Bytes& key, std::ostream& err) {
    if (o.check) return checkDigests(o, algorithm, key, err);
    const std::vector<std::string> inputs = o.inputs.empty() ? std::vector<std::string>{"-"} : o.inputs;
    auto out = Output::open(o.output, false, o.force, err);
    if (!out) return kFailure;
    int status = 0;
    for (const std::string& name : inputs) {
        auto in = Input::open(name, err);
        auto digest = in ? digestOf(*in, o, algorithm, key) : std::nullopt;
        if (!digest) {
            status = kFailure;
            continue;
        }
        std::string hex = ox::ox_hexString(*digest);
        std::string line;
        if (o.tag) {
            line = std::string(tagName(algorithm)) + " (" + name + ") = " + lower(hex);
        } else if (o.sum) {
            line = lower(hex) + "  " + name;
        } else {
            line = inputs.size() > 1 ? hex + "  " + name : hex;
        }
        if (!out->write(line + "\n", err)) return kFailure;
    }
    // With -o, a run that missed an input leaves the old file as it was.
    if (status != 0) return status;
    return out->commit(err) ? 0 : kFailure;
}

template <ox::OXDigestAlgorithm Algorithm>
int runDigest(const Options& o, std::ostream& err) {
    return runDigests(o, Algorithm, {}, err);
}

int runHmac(const Options& o, std::ostream& err) {
    return runDigests(o, ox::OXDigestAlgorithm::HMACSHA256, keyOption(o), err);
}

int runEncrypt(const Options& o, std::ostream& err) {
    const Bytes key = keyOption(o);
    const Bytes iv = hexOption(o.ivHex, "--iv-hex");
    // The kit treats a wrong vector length as a programming error; here it is a typo.
    if (iv.size() != 16) throw UsageError{"--iv-hex must give exactly 16 bytes (32 hex digits)"};
    auto in = readAll(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto sealed = ox::ox_encryptWithKey(*in, key, iv, &error);
    return sealed ? writeBytes(o, err, *sealed) : reportError(err, error);
}

int runDecrypt(const Options& o, std::ostream& err) {
    const Bytes key = keyOption(o);
    auto in = readAll(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto plain = ox::ox_decryptWithKey(*in, key, &error);
    return plain ? writeBytes(o, err, *plain) : reportError(err, error);
}

// Through a compression stream, chunk by chunk: every format works in constant
// memory with no size limit (LZFSE and the "bv41" decoder through the kit's
// streaming coders rather than its whole-buffer ones).
// A stream that decodes to nothing gives an empty output, as the tools do.
int runCodec(const Options& o, std::ostream& err, bool decode) {
    const auto type = typeOption(o);
    auto in = Input::open(inputName(o), err);
    if (!in) return kFailure;
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    std::unique_ptr<ox::detail::CompressionStream> stream;
    if (type.lz4Frame) {
        stream = ox::detail::openLz4FrameStream(decode, limit);
    } else if (type.kit == ox::OXCompressionTypeLZ4 && decode) {
        stream = ox::detail::openBv41StreamDecoder(limit);
    } else if (type.kit == ox::OXCompressionTypeLZFSE) {
        stream = decode ? ox::detail::openLzfseStreamDecoder(limit) : ox::detail::openLzfseStreamEncoder();
    } else {
        stream = ox::detail::CompressionStream::open(ox::ox_algorithmForCompressionType(type.kit), decode, limit);
    }
    const char* failure = decode ? "Error while decompressing" : "Error while compressing";
    // The error names the input: in a pipeline or a loop over files the message alone says little.
    const auto fail = [&](const char* what) {
        return reportError(err, ox::ox_errorWithCodeDescription(ox::OXErrorCodeCompressionFailed, "%@", what),
                           in->displayName());
    };
    if (!stream) return fail("Error creating compression stream");
    auto out = Output::open(o.output, !decode, o.force, err);
    if (!out) return kFailure;
    // liblz4 decodes a frame's block straight into the room, and codes one
    // straight from the input, only when a whole block (4 MiB as the lz4 tool
    // writes them) fits; otherwise it goes through a buffer of its own and a copy.
    const std::size_t step = type.lz4Frame ? std::size_t{4} << 20 : kChunk;
    std::vector<std::uint8_t> room(step);
    bool ended = false, broken = false, writeFailed = false;
    // Runs the stream over src until it wants more input (or ends), writing what it makes.
    const auto pump = [&](std::span<const std::uint8_t> src, bool finalize) {
        for (;;) {
            std::span<std::uint8_t> dst(room);
            const auto status = stream->process(src, dst, finalize);
            const std::size_t made = room.size() - dst.size();
            if (made && !out->write(std::span<const std::uint8_t>(room.data(), made), err)) {
                writeFailed = true;
                return false;
            }
            if (status == ox::detail::CompressionStatus::Error) {
                broken = true;
                return false;
            }
            if (status == ox::detail::CompressionStatus::End) {
                ended = true;
                if (!src.empty()) broken = true;  // bytes after the end of the stream
                return !broken;
            }
            if (!finalize && src.empty()) return true;  // wants more input
            if (finalize && !dst.empty()) {
                broken = true;  // Ok with room left at the end: the input was cut short
                return false;
            }
        }
    };
    bool readOk = forEachChunk(*in, o, [&](std::span<const std::uint8_t> chunk) {
        if (ended) {
            broken = true;
            return false;
        }
        return pump(chunk, false);
    }, step);
    if (writeFailed) return kFailure;
    if (readOk && !broken && !ended) pump({}, true);
    if (writeFailed) return kFailure;
    if (!readOk && !broken) return kFailure;  // the read error was reported
    if (broken || !ended || !stream->destroy()) return fail(failure);
    return out->commit(err) ? 0 : kFailure;
}

// LZ4 encodes block by block as the input arrives (decoding still takes it whole).
int runLz4Compress(const Options& o, std::ostream& err) {
    auto in = Input::open(inputName(o), err);
    if (!in) return kFailure;
    auto out = Output::open(o.output, true, o.force, err);
    if (!out) return kFailure;
    ox::detail::Bv41Encoder encoder;
    std::vector<std::uint8_t> packed;
    const bool ok = forEachChunk(*in, o, [&](std::span<const std::uint8_t> chunk) {
        packed.clear();
        encoder.add(chunk, packed);
        return out->write(packed, err);
    });
    if (!ok) return kFailure;
    packed.clear();
    encoder.finish(packed);
    return out->write(packed, err) && out->commit(err) ? 0 : kFailure;
}

int runCompress(const Options& o, std::ostream& err) {
    const auto type = typeOption(o);
    return type.kit == ox::OXCompressionTypeLZ4 && !type.lz4Frame ? runLz4Compress(o, err) : runCodec(o, err, false);
}
int runDecompress(const Options& o, std::ostream& err) { return runCodec(o, err, true); }

int runProtect(const Options& o, std::ostream& err) {
    const Bytes key = keyTextOption(o);
    auto in = readAll(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto packed = ox::ox_compressWithCompressionType(*in, ox::OXCompressionTypeZLIB, &error);
    return packed ? writeBytes(o, err, ox::OXCyclicXor(*packed, key)) : reportError(err, error);
}

int runUnprotect(const Options& o, std::ostream& err) {
    const Bytes key = keyTextOption(o);
    auto in = readAll(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto content = ox::OXSecureFile::dataWithSecureData(*in, key, &error);
    return content ? writeBytes(o, err, *content) : reportError(err, error);
}

#define OXKIT_KEY_OPTIONS "--key-hex", "--key-file", "--key-env"
#define OXKIT_SUM_OPTIONS "--sum", "--tag", "-c", "--check"
#define OXKIT_CODEC_TYPES                                                                      \
    "\n  (zlib: raw DEFLATE, no zlib header or checksum; lzma: the .xz container;\n"          \
    "  lz4: the kit's own \"bv41\" block framing; lz4-frame: the .lz4 files of the lz4 tool)"

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"hex", "hex [FILE] [-o OUT]", "upper-case hexadecimal of the bytes", {}, runHex},
        {"unhex", "unhex [FILE] [-o OUT]", "bytes of hexadecimal text (either case)", {}, runUnhex},
        {"base64", "base64 [--url-safe] [FILE] [-o OUT]", "Base64 text of the bytes", {"--url-safe"}, runBase64},
        {"unbase64", "unbase64 [--url-safe] [FILE] [-o OUT]", "bytes of Base64 text", {"--url-safe"}, runUnbase64},
        {"md5", "md5 [--sum|--tag|-c] [FILE...] [-o OUT]", "MD5 digest in hexadecimal", {OXKIT_SUM_OPTIONS},
         runDigest<ox::OXDigestAlgorithm::MD5>, true},
        {"sha1", "sha1 [--sum|--tag|-c] [FILE...] [-o OUT]", "SHA-1 digest in hexadecimal", {OXKIT_SUM_OPTIONS},
         runDigest<ox::OXDigestAlgorithm::SHA1>, true},
        {"sha256", "sha256 [--sum|--tag|-c] [FILE...] [-o OUT]", "SHA-256 digest in hexadecimal",
         {OXKIT_SUM_OPTIONS}, runDigest<ox::OXDigestAlgorithm::SHA256>, true},
        {"hmac-sha256", "hmac-sha256 --key-hex K [--sum|--tag|-c] [FILE...] [-o OUT]\n  (the key also as --key-file F or --key-env NAME)",
         "HMAC-SHA-256 in hexadecimal", {OXKIT_KEY_OPTIONS, OXKIT_SUM_OPTIONS}, runHmac, true},
        {"encrypt", "encrypt --key-hex K --iv-hex V [FILE] [-o OUT]\n  (the key also as --key-file F or --key-env NAME)",
         "AES-CBC (16/24/32-byte key), the 16-byte vector in front", {OXKIT_KEY_OPTIONS, "--iv-hex"}, runEncrypt},
        {"decrypt", "decrypt --key-hex K [FILE] [-o OUT]\n  (the key also as --key-file F or --key-env NAME)", "reverses encrypt",
         {OXKIT_KEY_OPTIONS}, runDecrypt},
        {"compress", "compress --type lzfse|lz4|lz4-frame|lzma|zlib [FILE] [-o OUT]" OXKIT_CODEC_TYPES,
         "compress the bytes", {"--type"}, runCompress},
        {"decompress", "decompress --type lzfse|lz4|lz4-frame|lzma|zlib [FILE] [-o OUT]" OXKIT_CODEC_TYPES,
         "decompress the bytes", {"--type"}, runDecompress},
        {"protect", "protect --key TEXT [FILE] [-o OUT]", "write a protected resource file (raw DEFLATE, masked)",
         {"--key"}, runProtect},
        {"unprotect", "unprotect --key TEXT [FILE] [-o OUT]", "read a protected resource file", {"--key"},
         runUnprotect},
    };
    return table;
}

void printHelp(std::ostream& s) {
    s << "usage: oxkit COMMAND [OPTIONS] [FILE...]\n"
         "       oxkit COMMAND --help\n"
         "       oxkit --version\n\ncommands:\n";
    for (const Command& c : commands()) {
        s << "  " << c.name << std::string(c.name.size() < 12 ? 12 - c.name.size() : 1, ' ') << c.summary << '\n';
    }
    s << "  keychain    inspect and repair the secure item store (oxkit keychain --help)\n";
    s << "  plist       convert or print property lists (oxkit plist --help)\n";
#ifdef OXKIT_HAVE_RANDOM
    s << "  random      replay the kit's random generator (oxkit random --help)\n";
#endif
    s << "  archive     print or check a keyed archive (oxkit archive --help)\n";
    s << "  ui          draw a storyboard's initial view to a PNG (oxkit ui --help)\n";
    s << "  transform   run a registered value transformer on a text (oxkit transform --help)\n";
    s << "\n"
         "FILE absent or \"-\" reads standard input; without -o the result goes to standard\n"
         "output. Options may be written --opt=value; \"--\" ends the options.\n"
         "\n"
         "options of the data commands:\n"
         "  -o FILE       write FILE (replaced only when the command succeeds)\n"
         "  -f, --force   write binary output even to a terminal\n"
         "  -q, --quiet   no progress line (shown on a terminal for work over a second)\n"
         "  --key-file F  the key's raw bytes from file F; --key-env NAME: the key in\n"
         "                hexadecimal from environment variable NAME\n"
         "  --sum         digests as \"digest  name\" lines in lower case, as sha256sum\n"
         "  --tag         digests as \"SHA256 (name) = digest\" lines\n"
         "  -c, --check   read such lines and check the files they name\n"
         "\n"
         "--type zlib is raw DEFLATE (no zlib header or checksum), lzma the .xz container,\n"
         "lz4 the kit's own \"bv41\" block framing and lz4-frame the .lz4 files of the lz4\n"
         "tool. Digests and HMAC, hex encoding, Base64 and every --type both ways stream\n"
         "their input in constant memory; AES and the hex decoder work on whole inputs of\n"
         "at most 1 GiB.\n"
         "\n"
         "Exit status: 0 success; 1 failure (unreadable input, invalid data, a failed\n"
         "check, an unwritable output); 2 usage mistake.\n";
}

Options parse(const Command& c, const std::vector<std::string>& args) {
    Options o;
    const auto accepts = [&c](std::string_view name) {
        for (std::string_view a : c.accepts) {
            if (a == name) return true;
        }
        return false;
    };
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
            o.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyFiles = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (a.rfind("--", 0) == 0) {
            if (const auto eq = a.find('='); eq != std::string::npos) {
                inlineValue = a.substr(eq + 1);
                a.resize(eq);
            }
        }
        const auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        const auto flag = [&](bool& target) {
            if (inlineValue) throw UsageError{a + " takes no value"};
            target = true;
        };
        if (a == "--help" || a == "-h") {
            flag(o.help);
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "-f" || a == "--force") {
            flag(o.force);
        } else if (a == "-q" || a == "--quiet") {
            flag(o.quiet);
        } else if (a == "--url-safe" && accepts(a)) {
            flag(o.urlSafe);
        } else if (a == "--key-hex" && accepts(a)) {
            o.keyHex = value();
        } else if (a == "--key-file" && accepts(a)) {
            o.keyFile = value();
        } else if (a == "--key-env" && accepts(a)) {
            o.keyEnv = value();
        } else if (a == "--iv-hex" && accepts(a)) {
            o.ivHex = value();
        } else if (a == "--key" && accepts(a)) {
            o.key = value();
        } else if (a == "--type" && accepts(a)) {
            o.type = value();
        } else if (a == "--sum" && accepts(a)) {
            flag(o.sum);
        } else if (a == "--tag" && accepts(a)) {
            flag(o.tag);
        } else if ((a == "-c" || a == "--check") && accepts("-c")) {
            flag(o.check);
        } else {
            throw UsageError{"unknown option " + a};
        }
    }
    if (o.inputs.size() > 1 && (!c.manyInputs || o.check)) throw UsageError{"more than one input file"};
    if (o.sum + o.tag + o.check > 1) throw UsageError{"--sum, --tag and --check exclude each other"};
    return o;
}

int runDataCommand(const Command& c, const std::vector<std::string>& args) {
    try {
        const Options o = parse(c, args);
        if (o.help) {
            std::cout << "usage: oxkit " << c.synopsis << "\n  " << c.summary << '\n';
            return 0;
        }
        return c.run(o, std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "oxkit " << c.name << ": " << e.message << "\nusage: oxkit " << c.synopsis << '\n';
        return kUsageError;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc < 2) {
        printHelp(std::cerr);
        return kUsageError;
    }
    const std::string_view name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp(std::cout);
        return 0;
    }
    if (name == "--version") {
        std::cout << "oxkit " << OX_VERSION << '\n';
        return 0;
    }
    if (name == "keychain") return oxkit::runKeychain(args, std::cout, std::cerr);
    if (name == "plist") return oxkit::runPlist(args, std::cout, std::cerr);
#ifdef OXKIT_HAVE_RANDOM
    if (name == "random") return oxkit::runRandom(args, std::cout, std::cerr);
#endif
    if (name == "archive") return oxkit::runArchive(args, std::cin, std::cout, std::cerr);
    if (name == "ui") return oxkit::runUi(args, std::cout, std::cerr);
    if (name == "transform") return oxkit::runTransform(args, std::cout, std::cerr);
    for (const Command& c : commands()) {
        if (c.name == name) return runDataCommand(c, args);
    }
    std::cerr << "oxkit: unknown command " << name << "\n";
    printHelp(std::cerr);
    return kUsageError;
}
