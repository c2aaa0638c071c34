// oxkit: command-line access to the kit's data transforms, protected files and
// random generator. The first argument names a subcommand; the rest go to it.
// Data commands read a FILE argument or standard input in chunks and write
// standard output or -o FILE (replaced only once the result is complete). A
// failure prints one line (the error record's code and description where there
// is one) and exits with 1; a usage mistake exits with 2.

#include <sys/stat.h>

#include <algorithm>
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

#include "apps/oxkit/ChecksumLine.h"
#include "apps/cli/CommandLine.h"
#include "apps/oxkit/Commands.h"
#include "apps/oxkit/OnDemand.h"
#include "apps/oxkit/OptionTable.h"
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
#include "platform/core/ValueTransformer.h"

namespace {

using ox::Bytes;
using oxkit::Input;
using oxkit::parseChecksumLine;
using oxkit::Output;

// Exit statuses of the data commands: 1 for a failure, 2 for a usage mistake.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// Read size of the streamed commands: large enough that system calls cost
// nothing beside the work, small enough for constant memory.
constexpr std::size_t kChunk = std::size_t{1} << 18;

// Holds every field a data command may read, filled by parse() from the option table. A command
// reads only those of its own options; the others keep their defaults.
struct Options {
    std::vector<std::string> inputs;    // none or "-": standard input
    std::optional<std::string> output;  // absent: standard output
    std::optional<std::string> keyHex, keyFile, keyEnv, ivHex, key, type;
    bool urlSafe = false, help = false, force = false, quiet = false, sum = false, tag = false, check = false;
    bool upper = false, status = false, strict = false, ignoreMissing = false;  // digest lists
};

// Thrown by parse() and by option helpers such as keyOption while a command runs. runDataCommand
// catches it, prints it with the command's synopsis and exits with 2.
struct UsageError {
    std::string message;
};

// A row of commands(): main finds it by name, parse() accepts its options plus kCommonOptions, and
// program() turns it into help, manual and completion text.
struct Command {
    std::string_view name;
    std::string_view synopsis;
    std::string_view summary;
    // Options of its own, besides the common ones (kCommonOptions).
    std::vector<const oxcli::Option*> options;
    // Runs with the parsed options and returns the exit status; it may throw UsageError.
    int (*run)(const Options&, std::ostream& err);
    // Only with this set does parse() allow more than one FILE.
    bool manyInputs = false;
};

// ---- input and output ----

std::string inputName(const Options& o) { return o.inputs.empty() ? "-" : o.inputs.front(); }

// Feeds the input to `take` chunk by chunk; false (after a message) on a read error.
template <class F>
bool forEachChunk(Input& in, const Options& o, F&& take, std::size_t chunkSize = kChunk) {
    // One buffer is reused for every read, so memory stays at chunkSize whatever the input's size.
    std::vector<std::uint8_t> chunk(chunkSize);
    // The total is the input's size only for a regular file, so only then is a percentage shown;
    // -q turns the line off.
    oxkit::Progress progress(!o.quiet, in.size());
    for (;;) {
        const auto n = in.read(chunk, std::cerr);
        if (!n) return false;
        if (*n == 0) return true;
        // take returns false after reporting its own problem, and the loop stops there.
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
    // For example, "48656c6c6f\r\n" becomes "48656c6c6f"; white space inside the text is kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

int writeWhole(const Options& o, std::ostream& err, std::span<const std::uint8_t> bytes, bool binary) {
    // The output is opened only once the result exists, so a failed computation never touches the
    // target. If write or commit fails, the Output's destructor removes its temporary.
    auto out = Output::open(o.output, binary, o.force, err);
    return out && out->write(bytes, err) && out->commit(err) ? 0 : kFailure;
}

// The output counts as binary, so a terminal is refused without --force.
int writeBytes(const Options& o, std::ostream& err, const Bytes& bytes) { return writeWhole(o, err, bytes, true); }

// subject, when given, names the input the error is about.
int reportError(std::ostream& err, const ox::ErrorRef& error, std::string_view subject = {}) {
    // Prints a line such as "oxkit: in.bin: error CODE (DOMAIN): DESCRIPTION" and always yields
    // kFailure, for callers to return.
    err << "oxkit: ";
    if (!subject.empty()) err << subject << ": ";
    if (!error) {
        err << "failed\n";
        return kFailure;
    }
    // Uses the kit's description of the error, or its localized description when the kit has none.
    const std::string description = ox::ox_errorDescription(error).value_or(error->localizedDescription());
    err << "error " << error->code() << " (" << error->domain() << "): " << description << '\n';
    return kFailure;
}

Bytes hexOption(const std::optional<std::string>& text, std::string_view name) {
    // A missing option and bad hex are both usage mistakes, and each message names the option.
    if (!text) throw UsageError{"missing " + std::string(name)};
    ox::ErrorRef error;
    auto bytes = ox::ox_dataWithHexString(*text, &error);
    if (!bytes) throw UsageError{std::string(name) + ": " + ox::ox_errorDescription(error).value_or("bad hex")};
    return *bytes;
}

// A key in hexadecimal from --key-hex, from the environment variable --key-env
// names (so it stays out of the process list), or the raw bytes of --key-file.
Bytes keyOption(const Options& o) {
    // Exactly one source must be given; two or more is as much a mistake as none.
    const int given = (o.keyHex ? 1 : 0) + (o.keyFile ? 1 : 0) + (o.keyEnv ? 1 : 0);
    if (given == 0) throw UsageError{"missing --key-hex (or --key-file FILE, --key-env NAME)"};
    if (given > 1) throw UsageError{"give the key once: --key-hex, --key-file or --key-env"};
    if (o.keyHex) return hexOption(o.keyHex, "--key-hex");
    if (o.keyEnv) {
        const char* value = std::getenv(o.keyEnv->c_str());
        if (!value) throw UsageError{"--key-env: the environment has no " + *o.keyEnv};
        // The variable's value is read as hexadecimal, and its errors name the variable.
        return hexOption(std::string(value), "--key-env " + *o.keyEnv);
    }
    std::ostringstream problem;
    // The read messages go to a string stream so they can become a usage error instead of a plain
    // failure.
    auto in = Input::open(*o.keyFile, problem);
    auto bytes = in ? in->readAll(problem) : std::nullopt;
    if (!bytes) {
        std::string text = problem.str();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // Drops the leading "oxkit: " of Input's message, so "oxkit: cannot read k.bin: No such
        // file or directory" becomes "--key-file: cannot read k.bin: No such file or directory".
        throw UsageError{"--key-file: " + text.substr(text.find(": ") + 2)};
    }
    // The file's bytes are the key as they stand, a final line break included.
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
    // The names accepted here must match the choices listed in kType.
    throw UsageError{"unknown --type " + *o.type + " (lzfse, lz4, lz4-frame, lzma or zlib)"};
}

Bytes keyTextOption(const Options& o) {
    // The text's bytes are the key as they stand, with no hex decoding; an empty key is refused.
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
        // Hex encodes each byte on its own, so encoding chunk by chunk gives the same text as
        // encoding the whole input.
        return out->write(ox::ox_hexString(Bytes(chunk.begin(), chunk.end())), err);
    });
    // One line break ends the text, also after an empty input, and nothing is committed if a read
    // or write failed.
    return ok && out->write(std::string_view("\n"), err) && out->commit(err) ? 0 : kFailure;
}

int runUnhex(const Options& o, std::ostream& err) {
    auto text = readTextInput(o, err);
    if (!text) return kFailure;
    ox::ErrorRef error;
    auto bytes = ox::ox_dataWithHexString(*text, &error);
    // A text that ox_dataWithHexString refuses is a failure (exit 1), not a usage error.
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
        // Only a multiple of three bytes is encoded: of a 262144-byte chunk, 262143 bytes are
        // encoded and 1 waits for the next chunk.
        const std::size_t whole = pending.size() / 3 * 3;
        if (whole == 0) return true;
        const bool written = out->write(encode(Bytes(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole))), err);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        return written;
    });
    // The leftover zero to two bytes are encoded last, the only place where padding can appear.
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
    // Decoded bytes are binary, so a terminal is refused without --force.
    auto out = Output::open(o.output, true, o.force, err);
    if (!out) return kFailure;
    std::string pending;
    bool invalid = false;
    // invalid separates a decoding failure, which gets its own message below, from a write
    // failure, which Output has already reported.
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
        // Compacts the chunk into pending in place. Every byte is stored at kept, but kept moves
        // on only past a byte that is not a space, tab, line feed, vertical tab, form feed or
        // carriage return (codes 9 to 13).
        for (const std::uint8_t c : chunk) {
            pending[kept] = static_cast<char>(c);
            kept += !(c == ' ' || (c >= '\t' && c <= '\r'));
        }
        pending.resize(kept);
        // The last character stays behind, so a group decoded here is never the final one.
        if (pending.size() <= 4) return true;
        // Decodes whole groups before the last character. With 10 characters kept, 8 are decoded
        // and 2 wait; with 8, only 4 are decoded, so the final group is always left for the end.
        const std::size_t whole = (pending.size() - 1) / 4 * 4;
        // A group ending in '=' is decoded only when it is last, so '=' here means more text
        // follows the padding.
        if (pending[whole - 1] == '=') {
            invalid = true;  // text after the padding
            return false;
        }
        const bool written = decode(std::string_view(pending).substr(0, whole));
        pending.erase(0, whole);
        return written;
    });
    // What remains after the input ends is decoded as the final groups, with padding allowed.
    if (ok && decode(pending) && out->commit(err)) return 0;
    // Read and write errors were reported where they happened; this message is only for text that
    // did not decode.
    if (invalid) err << "oxkit: " << in->displayName() << ": the input is no valid " << (o.urlSafe ? "URL-safe " : "") << "Base64 text\n";
    return kFailure;
}

std::optional<Bytes> digestOf(Input& in, const Options& o, ox::OXDigestAlgorithm algorithm, const Bytes& key) {
    // The plain digests pass an empty key; only HMAC-SHA256 uses one.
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

// The name that leads a --tag line, also handed to parseChecksumLine so that -c reads such lines.
std::string_view tagName(ox::OXDigestAlgorithm algorithm) {
    switch (algorithm) {
        case ox::OXDigestAlgorithm::MD5: return "MD5";
        case ox::OXDigestAlgorithm::SHA1: return "SHA1";
        case ox::OXDigestAlgorithm::SHA256: return "SHA256";
        case ox::OXDigestAlgorithm::HMACSHA256: return "HMAC-SHA256";
    }
    return "";
}

// The digest's length in bytes (16, 20 or 32), handed to parseChecksumLine with the tag name.
std::size_t digestSize(ox::OXDigestAlgorithm algorithm) {
    switch (algorithm) {
        case ox::OXDigestAlgorithm::MD5: return 16;
        case ox::OXDigestAlgorithm::SHA1: return 20;
        case ox::OXDigestAlgorithm::SHA256:
        case ox::OXDigestAlgorithm::HMACSHA256: return 32;
    }
    return 0;
}

// The sum tools' escape for a name that would break its line: the line then
// starts with a backslash, and backslash, line feed and carriage return in the
// name are written \\, \n and \r.
std::string escapedName(std::string_view name) {
    // A name made of a, a line feed and b comes out as the four characters a\nb.
    std::string out;
    for (char c : name) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out.push_back(c);
    }
    return out;
}

bool needsEscape(std::string_view name, std::string_view special) {
    return name.find_first_of(special) != std::string_view::npos;
}

// counted(2, "line is", "lines are") gives "2 lines are".
std::string counted(int n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// -c: lines "DIGEST  NAME" (or "DIGEST *NAME", or the --tag form, each perhaps
// escaped) as the sum tools write them; each file is read again and compared.
// --status, --quiet, --strict and --ignore-missing mean what they mean there.
int checkDigests(const Options& o, ox::OXDigestAlgorithm algorithm, const Bytes& key, std::ostream& err) {
    // The list comes from the one input allowed with --check, since parse() refuses more, and is
    // read whole.
    auto list = readAll(o, err);
    if (!list) return kFailure;
    // The report goes to -o FILE or to standard output like any text result.
    auto out = Output::open(o.output, false, o.force, err);
    if (!out) return kFailure;
    std::istringstream lines(std::string(list->begin(), list->end()));
    std::string line;
    int failed = 0, unreadable = 0, malformed = 0, wellFormed = 0, matched = 0;
    while (std::getline(lines, line)) {
        // A carriage return left by a CRLF list is dropped before parsing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto entry = parseChecksumLine(line, std::string(tagName(algorithm)) + " (", digestSize(algorithm));
        if (!entry) {
            ++malformed;
            continue;
        }
        ++wellFormed;
        std::optional<Bytes> digest;
        // Only a file that stat says does not exist is skipped; a permission error or other
        // failure still gets a FAILED line. The skipped line counts as well formed but not as
        // verified, and "-" is never skipped.
        if (o.ignoreMissing && entry->name != "-") {
            struct stat st {};
            if (::stat(entry->name.c_str(), &st) != 0 && errno == ENOENT) continue;
        }
        // Input::open and digestOf print their own reason on err before the FAILED line.
        if (auto in = Input::open(entry->name, err)) digest = digestOf(*in, o, algorithm, key);
        std::string verdict;
        if (!digest) {
            verdict = "FAILED open or read";
            ++unreadable;
        } else if (lower(ox::ox_hexString(*digest)) != lower(entry->digest)) {
            verdict = "FAILED";
            ++failed;
        } else {
            ++matched;
            // -q drops only the OK lines; failures still print.
            if (o.quiet) continue;
            verdict = "OK";
        }
        // --status prints no line for any entry.
        if (o.status) continue;
        // Only a line feed would break the report's line; the tools escape for that alone here.
        const bool escape = needsEscape(entry->name, "\n");
        if (!out->write((escape ? "\\" + escapedName(entry->name) : entry->name) + ": " + verdict + "\n", err))
            return kFailure;
    }
    // With no well-formed line at all, this message appears even under --status.
    if (wellFormed == 0) {
        err << "oxkit: " << inputName(o) << ": no properly formatted checksum lines found\n";
    } else if (!o.status) {
        if (malformed) err << "oxkit: WARNING: " << counted(malformed, "line is", "lines are") << " improperly formatted\n";
        if (unreadable) err << "oxkit: WARNING: " << counted(unreadable, "listed file", "listed files") << " could not be read\n";
        if (failed) err << "oxkit: WARNING: " << counted(failed, "computed checksum", "computed checksums") << " did NOT match\n";
        // With --ignore-missing, a list whose files were all missing verifies nothing and fails.
        if (o.ignoreMissing && matched == 0) err << "oxkit: " << inputName(o) << ": no file was verified\n";
    }
    // The report is committed even when the check fails, so -o FILE still gets the lines.
    if (!out->commit(err)) return kFailure;
    // Three OK lines and one malformed line give 0, or 1 with --strict; any FAILED or unreadable
    // line gives 1.
    const bool ok = wellFormed > 0 && matched > 0 && failed == 0 && unreadable == 0 && !(o.strict && malformed);
    return ok ? 0 : kFailure;
}

// One digest per input, in lower case (--upper: upper case). One input gives
// the bare digest; several (or --sum) give "digest  name" lines, --sum and
// --tag in the sum tools' forms, names escaped as they escape them.
int runDigests(const Options& o, ox::OXDigestAlgorithm algorithm, const Bytes& key, std::ostream& err) {
    if (o.check) return checkDigests(o, algorithm, key, err);
    // Without a FILE, standard input is digested once.
    const std::vector<std::string> inputs = o.inputs.empty() ? std::vector<std::string>{"-"} : o.inputs;
    auto out = Output::open(o.output, false, o.force, err);
    if (!out) return kFailure;
    int status = 0;
    for (const std::string& name : inputs) {
        auto in = Input::open(name, err);
        auto digest = in ? digestOf(*in, o, algorithm, key) : std::nullopt;
        // The reason was already printed; the remaining inputs are still digested.
        if (!digest) {
            status = kFailure;
            continue;
        }
        std::string hex = ox::ox_hexString(*digest);
        if (!o.upper) hex = lower(hex);
        // Here a backslash or carriage return also forces escaping, unlike the report of -c.
        const bool escape = needsEscape(name, "\\\n\r");
        const std::string shown = escape ? escapedName(name) : name;
        std::string line;
        if (o.tag) {
            // The form is "SHA256 (a.iso) = " followed by the digest, led by a backslash when the
            // name was escaped.
            line = std::string(escape ? "\\" : "") + std::string(tagName(algorithm)) + " (" + shown + ") = " + hex;
        } else if (o.sum || inputs.size() > 1) {
            line = (escape ? "\\" : "") + hex + "  " + shown;
        } else {
            line = hex;
        }
        // A write failure ends the run at once, and the uncommitted temporary is removed.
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
    // keyOption may throw before any input is opened.
    return runDigests(o, ox::OXDigestAlgorithm::HMACSHA256, keyOption(o), err);
}

int runEncrypt(const Options& o, std::ostream& err) {
    const Bytes key = keyOption(o);
    // The vector is checked before the input is read, so a usage mistake reads nothing.
    const Bytes iv = hexOption(o.ivHex, "--iv-hex");
    // The kit treats a wrong vector length as a programming error; here it is a typo.
    if (iv.size() != 16) throw UsageError{"--iv-hex must give exactly 16 bytes (32 hex digits)"};
    // The whole input is held in memory and encrypted in one call.
    auto in = readAll(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto sealed = ox::ox_encryptWithKey(*in, key, iv, &error);
    return sealed ? writeBytes(o, err, *sealed) : reportError(err, error);
}

int runDecrypt(const Options& o, std::ostream& err) {
    // Only the key is asked for; decrypt has no vector option.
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
    // An unknown --type is a usage error raised before the input is opened.
    const auto type = typeOption(o);
    auto in = Input::open(inputName(o), err);
    if (!in) return kFailure;
    // The largest size_t, so the streams get no output limit.
    const std::size_t limit = std::numeric_limits<std::size_t>::max();
    std::unique_ptr<ox::detail::CompressionStream> stream;
    // lz4-frame and plain-lz4 decoding use their own streams, LZFSE uses its streaming coders both
    // ways, and lzma and zlib use the generic stream of the kit's algorithm.
    if (type.lz4Frame) {
        stream = ox::detail::openLz4FrameStream(decode, limit);
    } else if (type.kit == ox::OXCompressionTypeLZ4 && decode) {
        stream = ox::detail::openBv41StreamDecoder(limit);
    } else if (type.kit == ox::OXCompressionTypeLZFSE) {
        stream = decode ? ox::detail::openLzfseStreamDecoder(limit) : ox::detail::openLzfseStreamEncoder();
    } else {
        stream = ox::detail::CompressionStream::open(ox::ox_algorithmForCompressionType(type.kit), decode, limit);
    }
    // The text fail() uses for damaged, cut-short or trailing data.
    const char* failure = decode ? "Error while decompressing" : "Error while compressing";
    // The error names the input: in a pipeline or a loop over files the message alone says little.
    const auto fail = [&](const char* what) {
        // Wraps the text in an OXErrorCodeCompressionFailed error and names the input, so
        // reportError prints one line and returns 1.
        return reportError(err, ox::ox_errorWithCodeDescription(ox::OXErrorCodeCompressionFailed, "%@", what),
                           in->displayName());
    };
    // Checked before the output is opened, so no temporary is made for a stream that cannot start.
    if (!stream) return fail("Error creating compression stream");
    // Compressed output is binary and refused on a terminal without --force; decompressed output
    // is not.
    auto out = Output::open(o.output, !decode, o.force, err);
    if (!out) return kFailure;
    // liblz4 decodes a frame's block straight into the room, and codes one
    // straight from the input, only when a whole block (4 MiB as the lz4 tool
    // writes them) fits; otherwise it goes through a buffer of its own and a copy.
    const std::size_t step = type.lz4Frame ? std::size_t{4} << 20 : kChunk;
    // The output buffer is 4 MiB for lz4-frame and kChunk (256 KiB) otherwise; the same size is
    // the read size below.
    std::vector<std::uint8_t> room(step);
    // ended means the stream reported its end, broken means bad, cut-short or trailing data, and
    // writeFailed means Output has already reported.
    bool ended = false, broken = false, writeFailed = false;
    // Runs the stream over src until it wants more input (or ends), writing what it makes.
    const auto pump = [&](std::span<const std::uint8_t> src, bool finalize) {
        for (;;) {
            // process shrinks dst by what it writes, and made is the difference from the full
            // room.
            std::span<std::uint8_t> dst(room);
            const auto status = stream->process(src, dst, finalize);
            const std::size_t made = room.size() - dst.size();
            // Output is written before the status is looked at, so what was made before an error
            // goes out too, though it is never committed.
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
            // Without finalize, Ok with src used up means the next chunk is needed; with the room
            // full and input left, the loop runs again.
            if (!finalize && src.empty()) return true;  // wants more input
            // With finalize, a full room means more may follow, so the loop drains it again.
            if (finalize && !dst.empty()) {
                broken = true;  // Ok with room left at the end: the input was cut short
                return false;
            }
        }
    };
    // step is also the read size, so an lz4-frame read holds at most one 4 MiB block.
    bool readOk = forEachChunk(*in, o, [&](std::span<const std::uint8_t> chunk) {
        // A chunk that arrives after the stream ended is trailing data.
        if (ended) {
            broken = true;
            return false;
        }
        return pump(chunk, false);
    }, step);
    if (writeFailed) return kFailure;
    // Finalizes only after a complete, clean read whose stream did not already end.
    if (readOk && !broken && !ended) pump({}, true);
    if (writeFailed) return kFailure;
    if (!readOk && !broken) return kFailure;  // the read error was reported
    // A stream still not ended after finalizing means cut-short input, and destroy() failing also
    // counts as a coding failure.
    if (broken || !ended || !stream->destroy()) return fail(failure);
    return out->commit(err) ? 0 : kFailure;
}

// LZ4 encodes block by block as the input arrives (decoding still takes it whole).
int runLz4Compress(const Options& o, std::ostream& err) {
    auto in = Input::open(inputName(o), err);
    if (!in) return kFailure;
    auto out = Output::open(o.output, true, o.force, err);
    if (!out) return kFailure;
    // Each add appends the blocks for one chunk to packed, which is cleared before each chunk, so
    // memory stays at one chunk's output.
    ox::detail::Bv41Encoder encoder;
    std::vector<std::uint8_t> packed;
    const bool ok = forEachChunk(*in, o, [&](std::span<const std::uint8_t> chunk) {
        packed.clear();
        encoder.add(chunk, packed);
        return out->write(packed, err);
    });
    if (!ok) return kFailure;
    packed.clear();
    // finish appends whatever is left after the last chunk.
    encoder.finish(packed);
    return out->write(packed, err) && out->commit(err) ? 0 : kFailure;
}

int runCompress(const Options& o, std::ostream& err) {
    const auto type = typeOption(o);
    // Only plain lz4 compression takes the block encoder; lz4-frame and every other type go
    // through runCodec.
    return type.kit == ox::OXCompressionTypeLZ4 && !type.lz4Frame ? runLz4Compress(o, err) : runCodec(o, err, false);
}
int runDecompress(const Options& o, std::ostream& err) { return runCodec(o, err, true); }

int runProtect(const Options& o, std::ostream& err) {
    const Bytes key = keyTextOption(o);
    auto in = readAll(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    // The whole input is compressed as zlib and then passed through OXCyclicXor with the key
    // text's bytes.
    auto packed = ox::ox_compressWithCompressionType(*in, ox::OXCompressionTypeZLIB, &error);
    return packed ? writeBytes(o, err, ox::OXCyclicXor(*packed, key)) : reportError(err, error);
}

int runUnprotect(const Options& o, std::ostream& err) {
    const Bytes key = keyTextOption(o);
    auto in = readAll(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    // Reads through OXSecureFile with the same key text that protect used.
    auto content = ox::OXSecureFile::dataWithSecureData(*in, key, &error);
    return content ? writeBytes(o, err, *content) : reportError(err, error);
}

// ---- the option table: parsing, --help, the manual page and the completions all read it ----

using oxcli::Option;
using oxcli::ValueKind;
// The option rows: parse() matches parsed options by these addresses, and help, the manual and the
// completions print their names, value names and texts.
const Option kOutput{"output", 'o', ValueKind::File, "FILE", "write FILE (replaced only when the command succeeds; \"-\": standard output)"};
const Option kForce{"force", 'f', ValueKind::None, "", "write binary output even to a terminal"};
const Option kQuiet{"quiet", 'q', ValueKind::None, "", "no progress line (shown on a terminal for work over a second); when checking a list, no line for a file that matches"};
const Option kHelp{"help", 'h', ValueKind::None, "", "the command's usage"};
const Option kUrlSafe{"url-safe", 0, ValueKind::None, "", "the URL-safe alphabet (- and _, no padding)"};
const Option kKeyHex{"key-hex", 0, ValueKind::Text, "HEX", "the key in hexadecimal"};
const Option kKeyFile{"key-file", 0, ValueKind::File, "FILE", "the key's raw bytes from FILE"};
const Option kKeyEnv{"key-env", 0, ValueKind::Variable, "NAME", "the key in hexadecimal from environment variable NAME (out of the process list)"};
const Option kIvHex{"iv-hex", 0, ValueKind::Text, "HEX", "the 16-byte initialization vector in hexadecimal"};
const Option kKeyText{"key", 0, ValueKind::Text, "TEXT", "the masking key"};
// This choice list must match the names typeOption accepts.
const Option kType{"type", 0, ValueKind::Choice, "TYPE", "the compression format", {"lzfse", "lz4", "lz4-frame", "lzma", "zlib"}};
const Option kSum{"sum", 0, ValueKind::None, "", "digests as \"digest  name\" lines, as sha256sum writes them (a name with a backslash or line break escaped, the line led by a backslash)"};
const Option kTag{"tag", 0, ValueKind::None, "", "digests as \"SHA256 (name) = digest\" lines"};
const Option kCheck{"check", 'c', ValueKind::None, "", "read such lines and check the files they name"};
const Option kUpper{"upper", 0, ValueKind::None, "", "digests in upper case (lower case by default, as sha256sum)"};
const Option kStatus{"status", 0, ValueKind::None, "", "with --check: no output, the exit status says it all"};
const Option kStrict{"strict", 0, ValueKind::None, "", "with --check: a malformed line fails the check"};
const Option kIgnoreMissing{"ignore-missing", 0, ValueKind::None, "", "with --check: skip listed files that do not exist"};

// Appended to every data command's own options in parse(), in its --help and in program().
const std::vector<const Option*> kCommonOptions{&kOutput, &kForce, &kQuiet, &kHelp};
// Macros let several table rows splice the same pointers into their brace lists.
#define OXKIT_KEY_OPTIONS &kKeyHex, &kKeyFile, &kKeyEnv
#define OXKIT_SUM_OPTIONS &kSum, &kTag, &kCheck, &kUpper, &kStatus, &kStrict, &kIgnoreMissing
// A string literal joined to the compress and decompress synopses at compile time.
#define OXKIT_CODEC_TYPES                                                                      \
    "\n  (zlib: raw DEFLATE, no zlib header or checksum; lzma: the .xz container;\n"          \
    "  lz4: the kit's own \"bv41\" block framing; lz4-frame: the .lz4 files of the lz4 tool)"

const std::vector<Command>& commands() {
    // Built once; its order is the order of the data commands in help and the manual.
    static const std::vector<Command> table = {
        {"hex", "hex [FILE] [-o OUT]", "upper-case hexadecimal of the bytes", {}, runHex},
        {"unhex", "unhex [FILE] [-o OUT]", "bytes of hexadecimal text (either case)", {}, runUnhex},
        {"base64", "base64 [--url-safe] [FILE] [-o OUT]", "Base64 text of the bytes", {&kUrlSafe}, runBase64},
        {"unbase64", "unbase64 [--url-safe] [FILE] [-o OUT]", "bytes of Base64 text", {&kUrlSafe}, runUnbase64},
        {"md5", "md5 [--sum|--tag|-c] [--upper] [FILE...] [-o OUT]", "MD5 digest in hexadecimal", {OXKIT_SUM_OPTIONS},
         runDigest<ox::OXDigestAlgorithm::MD5>, true},
        {"sha1", "sha1 [--sum|--tag|-c] [--upper] [FILE...] [-o OUT]", "SHA-1 digest in hexadecimal", {OXKIT_SUM_OPTIONS},
         runDigest<ox::OXDigestAlgorithm::SHA1>, true},
        {"sha256", "sha256 [--sum|--tag|-c] [--upper] [FILE...] [-o OUT]", "SHA-256 digest in hexadecimal",
         {OXKIT_SUM_OPTIONS}, runDigest<ox::OXDigestAlgorithm::SHA256>, true},
        {"hmac-sha256", "hmac-sha256 --key-hex K [--sum|--tag|-c] [FILE...] [-o OUT]\n  (the key also as --key-file F or --key-env NAME)",
         "HMAC-SHA-256 in hexadecimal", {OXKIT_KEY_OPTIONS, OXKIT_SUM_OPTIONS}, runHmac, true},
        {"encrypt", "encrypt --key-hex K --iv-hex V [FILE] [-o OUT]\n  (the key also as --key-file F or --key-env NAME)",
         "AES-CBC (16/24/32-byte key), the 16-byte vector in front", {OXKIT_KEY_OPTIONS, &kIvHex}, runEncrypt},
        {"decrypt", "decrypt --key-hex K [FILE] [-o OUT]\n  (the key also as --key-file F or --key-env NAME)", "reverses encrypt",
         {OXKIT_KEY_OPTIONS}, runDecrypt},
        {"compress", "compress --type lzfse|lz4|lz4-frame|lzma|zlib [FILE] [-o OUT]" OXKIT_CODEC_TYPES,
         "compress the bytes", {&kType}, runCompress},
        {"decompress", "decompress --type lzfse|lz4|lz4-frame|lzma|zlib [FILE] [-o OUT]" OXKIT_CODEC_TYPES,
         "decompress the bytes", {&kType}, runDecompress},
        {"protect", "protect --key TEXT [FILE] [-o OUT]", "write a protected resource file (raw DEFLATE, masked)",
         {&kKeyText}, runProtect},
        {"unprotect", "unprotect --key TEXT [FILE] [-o OUT]", "read a protected resource file", {&kKeyText},
         runUnprotect},
    };
    return table;
}

// The commands with parsers of their own, described for help, manual and completions.
const Option kVersion{"version", 'V', ValueKind::None, "", "the program's version"};
// Descriptions only: these commands parse their arguments themselves, and the lists here feed
// help, the manual and the completions.
std::vector<oxcli::Command> ownParserCommands() {
    using namespace oxkit::options;
    // Holds whatever is registered at the time; main loads the transformers before generating
    // completions, and program() keeps the first result.
    std::vector<std::string> transformers = ox::ValueTransformer::valueTransformerNames();
    std::vector<oxcli::Command> list = {
        {"keychain", "keychain list|get|set|delete ...", "inspect and repair the secure item store", {&kHelp},
         {{"list", "keychain list [--group G] [--service S] [--json]", "the items, one per line", {&kGroup, &kService, &kJson}},
          {"get", "keychain get KEY --service S --group G [-o FILE]", "an item's secret",
           {&kService, &kGroup, &kItemKey, &kSecretOutput}},
          {"set", "keychain set KEY --service S --group G (FILE|-)", "add or replace an item", {&kService, &kGroup, &kItemKey}},
          {"delete", "keychain delete KEY --service S --group G", "remove an item", {&kService, &kGroup, &kItemKey}}},
         {}, ValueKind::Text},
        {"plist", "plist convert|print ...", "convert or print property lists", {&kHelp},
         {{"convert", "plist convert --to xml|binary IN [-o OUT]", "write a property list as XML or binary", {&kTo, &kFileOutput}},
          {"print", "plist print [--json] IN", "print a property list readably", {&kJson}}}},
    };
#ifdef OXKIT_HAVE_RANDOM
    // Present only when built with OXKIT_HAVE_RANDOM, like main's dispatch of random.
    list.push_back({"random", "random (--seed N | --state TEXT) OP...", "replay the kit's random generator",
                    {&kHelp, &kSeed, &kState}, {}, {}, ValueKind::Text});
#endif
    list.push_back({"archive", "archive print [--json] FILE | check --classes A,B FILE", "print or check a keyed archive",
                    {&kHelp},
                    {{"print", "archive print [--json] FILE", "the stored object graph", {&kJson}},
                     {"check", "archive check --classes A,B FILE", "the secure read with the classes named", {&kClasses}}}});
    list.push_back({"ui", "ui render STORYBOARD -o OUT.png [--bundle DIR] [--size WxH] [--scale S]",
                    "draw a storyboard's initial view to a PNG", {&kHelp},
                    {{"render", "ui render STORYBOARD -o OUT.png [--bundle DIR] [--size WxH] [--scale S]",
                      "draw the initial view controller's view", {&kFileOutput, &kBundle, &kSize, &kScale}}}});
    list.push_back({"transform", "transform NAME (--forward|--reverse) VALUE | --list",
                    "run a registered value transformer on a text", {&kHelp, &kForward, &kReverse, &kList}, {},
                    transformers, ValueKind::Text});
    return list;
}

const oxcli::Program& program() {
    // Built on the first call and kept, so later registrations do not change it.
    static const oxcli::Program description = [] {
        oxcli::Program p;
        p.name = "oxkit";
        p.summary = "data transforms of the foundation kit from the command line";
        p.synopsis = {"COMMAND [OPTIONS] [FILE...]", "COMMAND --help", "--version"};
        p.description =
            "oxkit gives scripts the foundation kit's data transforms (encodings, digests, AES, compression, "
            "protected resource files), its random generator, and ways to look into and mend the stores the kit "
            "writes: the secure item store, property lists, keyed archives and storyboards.\n\n"
            "FILE absent or \"-\" reads standard input; without -o the result goes to standard output. Options may "
            "be written --opt=value, short ones bundled (-qf) and with their value attached (-oFILE); \"--\" ends "
            "the options.\n\n"
            "Digests and HMAC, hex and Base64 encoding, lz4 compression, and DEFLATE (zlib) and .xz (lzma) both "
            "ways stream their input in constant memory; lzfse, lz4 decompression, AES and the decoders of text "
            "work on whole inputs of at most 1 GiB.";
        // The data commands come first, each with the common options added, then the commands with
        // their own parsers.
        for (const Command& c : commands()) {
            std::vector<const Option*> options = c.options;
            options.insert(options.end(), kCommonOptions.begin(), kCommonOptions.end());
            p.commands.push_back({c.name, c.synopsis, c.summary, options});
        }
        for (oxcli::Command& c : ownParserCommands()) p.commands.push_back(std::move(c));
        p.options = {&kHelp, &kVersion};
        p.sharedOptions = {&kOutput, &kForce, &kQuiet, &kHelp, &kKeyHex, &kKeyFile, &kKeyEnv, &kSum, &kTag, &kCheck,
                           &kUpper, &kStatus, &kStrict, &kIgnoreMissing};
        // Extra sections of the manual page.
        p.sections = {
            {"EXIT STATUS",
             {{"0", "success"},
              {"1", "failure: unreadable input, invalid data, a failed check, an unwritable output"},
              {"2", "a usage mistake"},
              {"3-7", "keychain: item not found (3), duplicate (4), missing entitlement (5), undecodable item (6), "
                      "damaged store (7)"}}},
            {"ENVIRONMENT",
             {{"OX_KEYCHAIN_DB", "the secure item store's database (keychain)"},
              {"XDG_DATA_HOME", "holds ox-keychain/items.db when OX_KEYCHAIN_DB is unset"},
              {"OX_MAIN_BUNDLE", "the main bundle (ui render without --bundle)"},
              {"NAME given to --key-env", "the key, in hexadecimal"}}},
            {"FILES", {{"$XDG_DATA_HOME/ox-keychain/items.db", "the secure item store, with its key file beside it"}}},
            {"EXAMPLES",
             {{"oxkit sha256 --sum *.iso > SHA256SUMS && oxkit sha256 -c SHA256SUMS", "write and check a digest list"},
              {"oxkit compress --type lzma big.log -o big.log.xz", "compress; the output appears only when complete"},
              {"oxkit hmac-sha256 --key-env MAC_KEY message.bin", "an HMAC with the key from the environment"},
              {"oxkit plist convert --to xml store.plist -o store.xml", "a binary property list as XML"},
              {"oxkit keychain get token --service svc --group T.app -o token.txt", "a secret to a 0600 file"}}},
            {"SEE ALSO", {{"", "wrenfall-notify(1), sha256sum(1)"}}},
        };
        return p;
    }();
    return description;
}

void printHelp(std::ostream& s) {
    s << "usage: oxkit COMMAND [OPTIONS] [FILE...]\n"
         "       oxkit COMMAND --help\n"
         "       oxkit --version (-V)\n\ncommands:\n";
    for (const oxcli::Command& c : program().commands) {
        // Names are padded to 12 columns: "sha256" gets 6 spaces, and a name of 12 or more
        // characters gets 1.
        s << "  " << c.name << std::string(c.name.size() < 12 ? 12 - c.name.size() : 1, ' ') << c.summary << '\n';
    }
    s << "\n"
         "FILE absent or \"-\" reads standard input; without -o the result goes to standard\n"
         "output. Options may be written --opt=value, short ones bundled (-qf) and with\n"
         "their value attached (-oFILE); \"--\" ends the options.\n"
         "\n"
         "options of the data commands:\n";
    // Lists the common options and those of the digest commands; each command's --help prints its
    // own options.
    std::vector<const Option*> all = kCommonOptions;
    for (const Option* o : {&kKeyFile, &kKeyEnv, &kSum, &kTag, &kUpper, &kCheck, &kStatus, &kStrict, &kIgnoreMissing})
        all.push_back(o);
    s << oxcli::optionHelp(all);
    s << "\n"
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
    // Only the command's own options and the common ones are accepted.
    std::vector<const Option*> accepted = c.options;
    accepted.insert(accepted.end(), kCommonOptions.begin(), kCommonOptions.end());
    oxcli::Parsed parsed;
    try {
        parsed = oxcli::parse(accepted, args);
    } catch (const oxcli::UsageError& e) {
        throw UsageError{e.message};
    }
    Options o;
    // Every operand is an input name.
    o.inputs = std::move(parsed.operands);
    // Options are applied in order, so repeating one keeps its last value; value is dereferenced
    // only for options that take one.
    for (const auto& [option, value] : parsed.options) {
        if (option == &kHelp) o.help = true;
        else if (option == &kOutput) o.output = *value;
        else if (option == &kForce) o.force = true;
        else if (option == &kQuiet) o.quiet = true;
        else if (option == &kUrlSafe) o.urlSafe = true;
        else if (option == &kKeyHex) o.keyHex = *value;
        else if (option == &kKeyFile) o.keyFile = *value;
        else if (option == &kKeyEnv) o.keyEnv = *value;
        else if (option == &kIvHex) o.ivHex = *value;
        else if (option == &kKeyText) o.key = *value;
        else if (option == &kType) o.type = *value;
        else if (option == &kSum) o.sum = true;
        else if (option == &kTag) o.tag = true;
        else if (option == &kCheck) o.check = true;
        else if (option == &kUpper) o.upper = true;
        else if (option == &kStatus) o.status = true;
        else if (option == &kStrict) o.strict = true;
        else if (option == &kIgnoreMissing) o.ignoreMissing = true;
    }
    // Several inputs need a manyInputs command, and --check takes only the list itself.
    if (o.inputs.size() > 1 && (!c.manyInputs || o.check)) throw UsageError{"more than one input file"};
    // The flags add as integers, so any two of them give 2.
    if (o.sum + o.tag + o.check > 1) throw UsageError{"--sum, --tag and --check exclude each other"};
    if (!o.check && (o.status || o.strict || o.ignoreMissing))
        throw UsageError{"--status, --strict and --ignore-missing are meant for --check"};
    return o;
}

int runDataCommand(const Command& c, const std::vector<std::string>& args) {
    try {
        const Options o = parse(c, args);
        // --help takes effect only after the arguments parse, so a bad option still reports a
        // usage error.
        if (o.help) {
            std::vector<const Option*> options = c.options;
            options.insert(options.end(), kCommonOptions.begin(), kCommonOptions.end());
            std::cout << "usage: oxkit " << c.synopsis << "\n  " << c.summary << "\n\noptions:\n"
                      << oxcli::optionHelp(options);
            return 0;
        }
        // Usage errors thrown while the command runs land in the catch below as well.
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
        // With no command, help goes to standard error and the exit status is 2.
        printHelp(std::cerr);
        return kUsageError;
    }
    const std::string_view name = argv[1];
    // Everything after the command name goes to the command.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (name.starts_with("--generate")) {
        // The completions name the transformers, which register when their library loads.
        std::string ignored;
        // Load problems are ignored here; if generateIfAsked does not handle the name, dispatch
        // continues below.
        oxkit::loadOnDemand(oxkit::OnDemand::Transformers, &ignored);
        if (auto generated = oxcli::generateIfAsked(program(), OX_VERSION, {std::string(name)})) return *generated;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        printHelp(std::cout);
        return 0;
    }
    if (name == "--version" || name == "-V") {
        std::cout << "oxkit " << OX_VERSION << '\n';
        return 0;
    }
    // Commands with parsers of their own are tried before the data command table.
    if (name == "keychain") return oxkit::runKeychain(args, std::cout, std::cerr);
    if (name == "plist") return oxkit::runPlist(args, std::cout, std::cerr);
#ifdef OXKIT_HAVE_RANDOM
    if (name == "random") return oxkit::runRandom(args, std::cout, std::cerr);
#endif
    // These two need a library loaded on demand, and a load failure is a failure (1), not a usage
    // error.
    if (name == "archive" || name == "transform") {
        std::string problem;
        if (!oxkit::loadOnDemand(name == "archive" ? oxkit::OnDemand::Foundation : oxkit::OnDemand::Transformers,
                                 &problem)) {
            std::cerr << "oxkit: " << problem << '\n';
            return kFailure;
        }
        return name == "archive" ? oxkit::runArchive(args, std::cin, std::cout, std::cerr)
                                 : oxkit::runTransform(args, std::cout, std::cerr);
    }
    if (name == "ui") return oxkit::runUi(args, std::cout, std::cerr);
    // The table's commands are looked up last, by exact name.
    for (const Command& c : commands()) {
        if (c.name == name) return runDataCommand(c, args);
    }
    std::cerr << "oxkit: unknown command " << name << "\n";
    printHelp(std::cerr);
    return kUsageError;
}
