// oxkit: command-line access to the kit's data transforms, protected files and
// random generator. The first argument names a subcommand; the rest go to it.
// Data commands read a FILE argument or standard input and write standard
// output or -o FILE. A failure prints the error record's code and description
// and exits with 1; a usage mistake exits with 2.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "kit/data/OXDataCompression.h"
#include "kit/data/OXDataEncoding.h"
#include "kit/data/OXDataEncryption.h"
#include "kit/data/OXDataHashing.h"
#include "kit/data/OXSecureFile.h"
#include "kit/errors/OXError.h"

namespace {

using ox::Bytes;

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

struct Options {
    std::optional<std::string> input;   // absent or "-": standard input
    std::optional<std::string> output;  // absent: standard output
    std::optional<std::string> keyHex, ivHex, key, type;
    bool urlSafe = false;
    bool help = false;
};

struct UsageError {
    std::string message;
};

struct Command {
    std::string_view name;
    std::string_view synopsis;
    std::string_view summary;
    // Option names the command accepts (besides -o and --help).
    std::vector<std::string_view> accepts;
    int (*run)(const Options&, std::ostream& out, std::ostream& err);
};

// ---- input and output ----

std::optional<Bytes> readInput(const Options& o, std::ostream& err) {
    if (!o.input || *o.input == "-") {
        return Bytes(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::ifstream in(*o.input, std::ios::binary);
    if (!in) {
        err << "oxkit: cannot read " << *o.input << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text input without its trailing line break and spaces, so that what a text
// command printed can be fed back as it is.
std::optional<std::string> readTextInput(const Options& o, std::ostream& err) {
    auto bytes = readInput(o, err);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

int writeOutput(const Options& o, std::ostream& out, std::ostream& err, std::string_view bytes) {
    if (!o.output) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            err << "oxkit: cannot write standard output\n";
            return kFailure;
        }
        return 0;
    }
    std::ofstream file(*o.output, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        err << "oxkit: cannot write " << *o.output << ": " << std::strerror(errno) << '\n';
        return kFailure;
    }
    return 0;
}

int writeBytes(const Options& o, std::ostream& out, std::ostream& err, const Bytes& bytes) {
    return writeOutput(o, out, err, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int writeLine(const Options& o, std::ostream& out, std::ostream& err, const std::string& text) {
    return writeOutput(o, out, err, text + "\n");
}

int reportError(std::ostream& err, const ox::ErrorRef& error) {
    if (!error) {
        err << "oxkit: failed\n";
        return kFailure;
    }
    const std::string description = ox::ox_errorDescription(error).value_or(error->localizedDescription());
    err << "oxkit: error " << error->code() << " (" << error->domain() << "): " << description << '\n';
    return kFailure;
}

Bytes hexOption(const std::optional<std::string>& text, std::string_view name) {
    if (!text) throw UsageError{"missing " + std::string(name)};
    ox::ErrorRef error;
    auto bytes = ox::ox_dataWithHexString(*text, &error);
    if (!bytes) throw UsageError{std::string(name) + ": " + ox::ox_errorDescription(error).value_or("bad hex")};
    return *bytes;
}

ox::OXCompressionType typeOption(const Options& o) {
    if (!o.type) throw UsageError{"missing --type"};
    if (*o.type == "lzfse") return ox::OXCompressionTypeLZFSE;
    if (*o.type == "lz4") return ox::OXCompressionTypeLZ4;
    if (*o.type == "lzma") return ox::OXCompressionTypeLZMA;
    if (*o.type == "zlib") return ox::OXCompressionTypeZLIB;
    throw UsageError{"unknown --type " + *o.type + " (lzfse, lz4, lzma or zlib)"};
}

Bytes keyTextOption(const Options& o) {
    if (!o.key || o.key->empty()) throw UsageError{"missing or empty --key"};
    return Bytes(o.key->begin(), o.key->end());
}

// ---- commands ----

int runHex(const Options& o, std::ostream& out, std::ostream& err) {
    auto in = readInput(o, err);
    return in ? writeLine(o, out, err, ox::ox_hexString(*in)) : kFailure;
}

int runUnhex(const Options& o, std::ostream& out, std::ostream& err) {
    auto text = readTextInput(o, err);
    if (!text) return kFailure;
    ox::ErrorRef error;
    auto bytes = ox::ox_dataWithHexString(*text, &error);
    return bytes ? writeBytes(o, out, err, *bytes) : reportError(err, error);
}

int runBase64(const Options& o, std::ostream& out, std::ostream& err) {
    auto in = readInput(o, err);
    if (!in) return kFailure;
    return writeLine(o, out, err, o.urlSafe ? ox::ox_urlSafeBase64(*in) : ox::ox_base64(*in));
}

int runUnbase64(const Options& o, std::ostream& out, std::ostream& err) {
    auto text = readTextInput(o, err);
    if (!text) return kFailure;
    auto bytes = o.urlSafe ? ox::initWithURLSafeBase64EncodedString(*text) : ox::dataWithBase64EncodedString(*text);
    if (!bytes) {
        err << "oxkit: the input is no valid " << (o.urlSafe ? "URL-safe " : "") << "Base64 text\n";
        return kFailure;
    }
    return writeBytes(o, out, err, *bytes);
}

template <Bytes (*Digest)(std::span<const std::uint8_t>)>
int runDigest(const Options& o, std::ostream& out, std::ostream& err) {
    auto in = readInput(o, err);
    return in ? writeLine(o, out, err, ox::ox_hexString(Digest(*in))) : kFailure;
}

int runHmac(const Options& o, std::ostream& out, std::ostream& err) {
    const Bytes key = hexOption(o.keyHex, "--key-hex");
    auto in = readInput(o, err);
    return in ? writeLine(o, out, err, ox::ox_hexString(ox::ox_HMACSHA256WithKey(*in, key))) : kFailure;
}

int runEncrypt(const Options& o, std::ostream& out, std::ostream& err) {
    const Bytes key = hexOption(o.keyHex, "--key-hex");
    const Bytes iv = hexOption(o.ivHex, "--iv-hex");
    // The kit treats a wrong vector length as a programming error; here it is a typo.
    if (iv.size() != 16) throw UsageError{"--iv-hex must give exactly 16 bytes (32 hex digits)"};
    auto in = readInput(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto sealed = ox::ox_encryptWithKey(*in, key, iv, &error);
    return sealed ? writeBytes(o, out, err, *sealed) : reportError(err, error);
}

int runDecrypt(const Options& o, std::ostream& out, std::ostream& err) {
    const Bytes key = hexOption(o.keyHex, "--key-hex");
    auto in = readInput(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto plain = ox::ox_decryptWithKey(*in, key, &error);
    return plain ? writeBytes(o, out, err, *plain) : reportError(err, error);
}

int runCompress(const Options& o, std::ostream& out, std::ostream& err) {
    const auto type = typeOption(o);
    auto in = readInput(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto packed = ox::ox_compressWithCompressionType(*in, type, &error);
    return packed ? writeBytes(o, out, err, *packed) : reportError(err, error);
}

int runDecompress(const Options& o, std::ostream& out, std::ostream& err) {
    const auto type = typeOption(o);
    auto in = readInput(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto plain = ox::ox_decompressWithCompressionType(*in, type, &error);
    return plain ? writeBytes(o, out, err, *plain) : reportError(err, error);
}

int runProtect(const Options& o, std::ostream& out, std::ostream& err) {
    const Bytes key = keyTextOption(o);
    auto in = readInput(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto packed = ox::ox_compressWithCompressionType(*in, ox::OXCompressionTypeZLIB, &error);
    return packed ? writeBytes(o, out, err, ox::OXCyclicXor(*packed, key)) : reportError(err, error);
}

int runUnprotect(const Options& o, std::ostream& out, std::ostream& err) {
    const Bytes key = keyTextOption(o);
    auto in = readInput(o, err);
    if (!in) return kFailure;
    ox::ErrorRef error;
    auto content = ox::OXSecureFile::dataWithSecureData(*in, key, &error);
    return content ? writeBytes(o, out, err, *content) : reportError(err, error);
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"hex", "hex [FILE] [-o OUT]", "upper-case hexadecimal of the bytes", {}, runHex},
        {"unhex", "unhex [FILE] [-o OUT]", "bytes of hexadecimal text (either case)", {}, runUnhex},
        {"base64", "base64 [--url-safe] [FILE] [-o OUT]", "Base64 text of the bytes", {"--url-safe"}, runBase64},
        {"unbase64", "unbase64 [--url-safe] [FILE] [-o OUT]", "bytes of Base64 text", {"--url-safe"}, runUnbase64},
        {"md5", "md5 [FILE] [-o OUT]", "MD5 digest in hexadecimal", {}, runDigest<ox::ox_MD5>},
        {"sha1", "sha1 [FILE] [-o OUT]", "SHA-1 digest in hexadecimal", {}, runDigest<ox::ox_SHA1>},
        {"sha256", "sha256 [FILE] [-o OUT]", "SHA-256 digest in hexadecimal", {}, runDigest<ox::ox_SHA256>},
        {"hmac-sha256", "hmac-sha256 --key-hex K [FILE] [-o OUT]", "HMAC-SHA-256 in hexadecimal", {"--key-hex"},
         runHmac},
        {"encrypt", "encrypt --key-hex K --iv-hex V [FILE] [-o OUT]",
         "AES-CBC (16/24/32-byte key), the 16-byte vector in front", {"--key-hex", "--iv-hex"}, runEncrypt},
        {"decrypt", "decrypt --key-hex K [FILE] [-o OUT]", "reverses encrypt", {"--key-hex"}, runDecrypt},
        {"compress", "compress --type lzfse|lz4|lzma|zlib [FILE] [-o OUT]", "compress the bytes", {"--type"},
         runCompress},
        {"decompress", "decompress --type lzfse|lz4|lzma|zlib [FILE] [-o OUT]", "decompress the bytes", {"--type"},
         runDecompress},
        {"protect", "protect --key TEXT [FILE] [-o OUT]", "write a protected resource file (raw DEFLATE, masked)",
         {"--key"}, runProtect},
        {"unprotect", "unprotect --key TEXT [FILE] [-o OUT]", "read a protected resource file", {"--key"},
         runUnprotect},
    };
    return table;
}

void printHelp(std::ostream& s) {
    s << "usage: oxkit COMMAND [ARGS...]\n"
         "       oxkit COMMAND --help\n\ncommands:\n";
    for (const Command& c : commands()) {
        s << "  " << c.name << std::string(c.name.size() < 12 ? 12 - c.name.size() : 1, ' ') << c.summary << '\n';
    }
    s << "  plist       convert or print property lists (oxkit plist --help)\n";
#ifdef OXKIT_HAVE_RANDOM
    s << "  random      replay the kit's random generator (oxkit random --help)\n";
#endif
    s << "\nFILE absent or \"-\" reads standard input; without -o the result goes to standard output.\n";
}

Options parse(const Command& c, const std::vector<std::string>& args) {
    Options o;
    const auto accepts = [&c](std::string_view name) {
        for (std::string_view a : c.accepts) {
            if (a == name) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "-o") {
            o.output = value();
        } else if (a == "--url-safe" && accepts(a)) {
            o.urlSafe = true;
        } else if (a == "--key-hex" && accepts(a)) {
            o.keyHex = value();
        } else if (a == "--iv-hex" && accepts(a)) {
            o.ivHex = value();
        } else if (a == "--key" && accepts(a)) {
            o.key = value();
        } else if (a == "--type" && accepts(a)) {
            o.type = value();
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (!o.input) {
            o.input = a;
        } else {
            throw UsageError{"more than one input file"};
        }
    }
    return o;
}

int runDataCommand(const Command& c, const std::vector<std::string>& args) {
    try {
        const Options o = parse(c, args);
        if (o.help) {
            std::cout << "usage: oxkit " << c.synopsis << "\n  " << c.summary << '\n';
            return 0;
        }
        return c.run(o, std::cout, std::cerr);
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
    if (name == "plist") return oxkit::runPlist(args, std::cout, std::cerr);
#ifdef OXKIT_HAVE_RANDOM
    if (name == "random") return oxkit::runRandom(args, std::cout, std::cerr);
#endif
    for (const Command& c : commands()) {
        if (c.name == name) return runDataCommand(c, args);
    }
    std::cerr << "oxkit: unknown command " << name << "\n";
    printHelp(std::cerr);
    return kUsageError;
}
