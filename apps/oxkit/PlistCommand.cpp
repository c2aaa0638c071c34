// oxkit plist: read property lists (XML, binary or OpenStep) and write them as
// XML or binary, or print them readably, so users can look into and mend the
// stores the kit writes (user defaults, property-list files).
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "apps/oxkit/JsonReady.h"
#include "apps/oxkit/OptionTable.h"
#include "apps/oxkit/StreamIO.h"
#include "platform/bundle/PropertyListSerialization.h"
#include "platform/core/RegularFile.h"
#include "platform/json/JSONSerialization.h"

namespace oxkit {

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;
// 256 << 20 is 268435456 bytes, the limit for standard input and for files alike.
constexpr std::uint64_t kMaxInputSize = 256ull << 20;

constexpr const char* kUsage =
    "usage: oxkit plist convert --to xml|binary IN [-o OUT]\n"
    "       oxkit plist print [--json] IN\n"
    "\n"
    "print --json writes one JSON document: data as {\"$data\": Base64}, dates as\n"
    "{\"$date\": seconds since 1970}.\n"
    "IN may be an XML, binary or OpenStep property list; \"-\" reads standard input.\n"
    "convert writes OUT atomically (OUT may be IN); without -o it writes standard output.\n";

// Standard input is read in 64 KiB chunks. The gcount test keeps the final short chunk, which
// leaves read() in failure.
std::optional<ox::Bytes> readInput(const std::string& path, std::ostream& err) {
    if (path == "-") {
        ox::Bytes bytes;
        char buffer[65536];
        while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
            bytes.insert(bytes.end(), buffer, buffer + std::cin.gcount());
            // Checked after each chunk, so input of exactly the limit is accepted and anything
            // larger is refused.
            if (bytes.size() > kMaxInputSize) {
                err << "oxkit plist: standard input is larger than " << kMaxInputSize << " bytes\n";
                return std::nullopt;
            }
        }
        return bytes;
    }
    ox::FileReadFailure why;
    auto bytes = ox::readRegularFile(path, kMaxInputSize, &why);
    if (!bytes) err << "oxkit plist: " << path << " " << why.reason << '\n';
    return bytes;
}

std::optional<ox::Value> readList(const std::string& path, std::ostream& err) {
    auto bytes = readInput(path, err);
    if (!bytes) return std::nullopt;
    ox::ErrorRef error;
    // The null format pointer lets the parser tell XML, binary and OpenStep apart itself.
    auto plist = ox::PropertyListSerialization::propertyListWithData(*bytes, nullptr, &error);
    if (!plist) {
        const ox::Value* reason = error->infoValue(ox::NSLocalizedFailureReasonErrorKey);
        err << "oxkit plist: " << path << " is not a property list"
            << (reason && reason->string() ? ": " + *reason->string() : std::string()) << '\n';
    }
    return plist;
}

// Wraps in double quotes with C-style escapes, so "a\tb" prints as "a\tb" and byte 0x01 as \x01.
// Bytes of 0x80 and above pass through unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string dateText(const ox::Date& d) {
    // Flooring, not truncating, keeps the fraction positive before 1970. -0.25 gives
    // 1969-12-31T23:59:59 plus .750000.
    double whole = std::floor(d.timeIntervalSince1970);
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buffer;
    if (double fraction = d.timeIntervalSince1970 - whole; fraction > 0) {
        std::snprintf(buffer, sizeof buffer, "%.6f", fraction);
        // Skipping the first character drops the "0" of "0.250000". A whole second prints with no
        // fraction.
        out += buffer + 1;  // ".250000"
    }
    return out + "Z";
}

// One line per value, nested values indented by two spaces.
void print(const ox::Value& v, const std::string& label, int depth, std::ostream& out) {
    // Each nesting level adds two spaces, and the label is the array index or the quoted
    // dictionary key.
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    out << indent << label;
    using K = ox::Value::Kind;
    switch (v.kind()) {
    case K::Bool: out << "bool " << (*v.boolValue() ? "true" : "false") << '\n'; return;
    case K::Int: out << "integer " << *v.intValue() << '\n'; return;
    case K::UInt: out << "integer " << *v.uintValue() << '\n'; return;
    case K::Double: {
        char buffer[64];
        // Seventeen significant digits are enough to write any double back to its exact value.
        std::snprintf(buffer, sizeof buffer, "%.17g", *v.doubleValue());
        out << "real " << buffer << '\n';
        return;
    }
    case K::String: out << "string " << quoted(*v.string()) << '\n'; return;
    case K::Date: out << "date " << dateText(*v.date()) << '\n'; return;
    case K::Bytes: {
        const ox::Bytes& b = *v.bytes();
        out << "data " << b.size() << (b.size() == 1 ? " byte" : " bytes");
        if (!b.empty()) out << ' ';
        static constexpr char kHex[] = "0123456789abcdef";
        // Shows at most the first 64 bytes in hex and marks a longer value with "...". The byte
        // count always comes first.
        for (std::size_t i = 0; i < b.size() && i < 64; ++i) out << kHex[b[i] >> 4] << kHex[b[i] & 15];
        if (b.size() > 64) out << "...";
        out << '\n';
        return;
    }
    case K::Array: {
        const ox::Array& a = *v.array();
        out << "array (" << a.size() << ")\n";
        for (std::size_t i = 0; i < a.size(); ++i) print(a[i], "[" + std::to_string(i) + "] ", depth + 1, out);
        return;
    }
    case K::Dictionary: {
        const ox::Dictionary& d = *v.dictionary();
        out << "dictionary (" << d.size() << ")\n";
        for (const auto& [key, e] : d) print(e, quoted(key) + ": ", depth + 1, out);
        return;
    }
    // Any kind not handled above falls back to the value's own description.
    default: out << v.description() << '\n'; return;
    }
}

int convert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    using namespace oxkit::options;
    std::optional<std::string> to, input, output;
    oxcli::Parsed parsed;
    try {
        parsed = oxcli::parse({&kTo, &kFileOutput}, args);
    } catch (const oxcli::UsageError& e) {
        err << "oxkit plist: " << e.message << '\n' << kUsage;
        return kUsageError;
    }
    // Only --to and -o are offered to the parser, so any option that is not --to is the output. A
    // repeated option overwrites, so the last one wins.
    for (const auto& [option, value] : parsed.options) (option == &kTo ? to : output) = *value;
    if (parsed.operands.size() > 1) {
        err << "oxkit plist: unexpected argument " << parsed.operands[1] << '\n' << kUsage;
        return kUsageError;
    }
    if (!parsed.operands.empty()) input = parsed.operands[0];
    if (!to || !input) {
        err << "oxkit plist convert: needs --to and IN\n" << kUsage;
        return kUsageError;
    }
    // Only XML and binary can be written. OpenStep input is accepted, but asking for it as output
    // is a usage error.
    ox::PropertyListFormat format;
    if (*to == "xml") {
        format = ox::PropertyListFormat::XML;
    } else if (*to == "binary") {
        format = ox::PropertyListFormat::Binary;
    } else {
        err << "oxkit plist convert: --to must be xml or binary (OpenStep can be read, not written), not " << *to
            << '\n';
        return kUsageError;
    }
    // Read and encoded completely before OUT is opened, so OUT may name IN.
    auto plist = readList(*input, err);
    if (!plist) return kFailure;
    ox::ErrorRef error;
    auto bytes = ox::PropertyListSerialization::dataWithPropertyList(*plist, format, &error);
    if (!bytes) {
        const ox::Value* reason = error->infoValue(ox::NSLocalizedFailureReasonErrorKey);
        err << "oxkit plist: cannot write " << *input << " as " << *to << ": "
            << (reason && reason->string() ? *reason->string() : error->localizedDescription()) << '\n';
        return kFailure;
    }
    // With no -o, or -o -, the encoded bytes go to standard output with nothing added.
    if (!output || *output == "-") {
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        out.flush();
        return out ? 0 : kFailure;
    }
    // As the data commands write: atomically, through a link to its target, keeping the old file's mode.
    auto file = Output::open(output, true, true, err);
    return file && file->write(*bytes, err) && file->commit(err) ? 0 : kFailure;
}

}  // namespace

int runPlist(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // helpOrUsage has returned for empty arguments, so args[0] exists below.
    if (auto status = helpOrUsage(args, kUsage, out, err)) return *status;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "convert") return convert(rest, out, err);
    if (args[0] == "print") {
        oxcli::Parsed parsed;
        try {
            parsed = oxcli::parse({&options::kJson}, rest);
        } catch (const oxcli::UsageError& e) {
            err << "oxkit plist print: " << e.message << '\n' << kUsage;
            return kUsageError;
        }
        // --json is the only option print accepts, so any parsed option means JSON.
        const bool json = !parsed.options.empty();
        const std::vector<std::string>& inputs = parsed.operands;
        if (inputs.size() != 1) {
            err << "oxkit plist print: needs exactly one IN\n" << kUsage;
            return kUsageError;
        }
        auto plist = readList(inputs[0], err);
        if (!plist) return kFailure;
        if (json) {
            ox::ErrorRef error;
            // jsonReady turns data, dates and non-finite reals into forms the JSON writer can
            // take.
            auto text = ox::JSONSerialization::dataWithJSONObject(jsonReady(*plist), &error);
            if (!text) {
                err << "oxkit plist: cannot print " << inputs[0] << " as JSON: " << error->localizedDescription() << '\n';
                return kFailure;
            }
            out << *text << '\n';
        } else {
            print(*plist, "", 0, out);
        }
        // Exits 1 if writing to the stream failed.
        return out ? 0 : kFailure;
    }
    err << "oxkit plist: unknown subcommand " << args[0] << '\n' << kUsage;
    return kUsageError;
}

}  // namespace oxkit
