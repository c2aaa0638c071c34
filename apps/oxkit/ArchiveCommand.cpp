// oxkit archive: inspects keyed archives (binary or XML). `print` shows the
// stored object graph without decoding any class, so archives of classes this
// program does not know can be looked at too; `check` runs the secure read an
// application would run with the classes it names and says why it fails.

#include <cerrno>
#include <algorithm>
#include <cmath>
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
#include "apps/oxkit/JsonReady.h"
#include "kit/data/OXDataEncoding.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/json/JSONSerialization.h"

namespace oxkit {

namespace {

// Exit statuses: 0 for success, 1 when the file cannot be read, the archive fails to decode or the
// check fails, and 2 for a usage error.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "usage: oxkit archive print [--json] FILE\n"
    "       oxkit archive check --classes NAME,NAME,... FILE\n"
    "  print   the archive's objects as stored: class names, keyed entries, values;\n"
    "          an object met again shows as @N (its index), --json gives the same as JSON\n"
    "  check   whether a secure read accepting exactly those classes succeeds, and why not\n"
    "  FILE \"-\" reads standard input; binary and XML archives are both read.\n";

// Filled in by parse: action is print or check, file is the one operand, classes is set only for
// check, and json only for print.
struct Options {
    std::string action;
    std::optional<std::string> file;
    std::optional<std::vector<std::string>> classes;
    bool json = false;
};

// Local to this command; parse and splitClasses throw it, and runArchive catches it.
struct UsageError {
    std::string message;
};

// Splits "A, B,C" into A, B and C, trimming spaces around each name. An empty name anywhere is a
// usage error, including a leading or trailing comma ("A,") or an empty list.
std::vector<std::string> splitClasses(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.empty()) throw UsageError{"--classes holds an empty class name"};
        out.emplace_back(name);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        if (list.empty()) throw UsageError{"--classes holds an empty class name"};
    }
    if (out.empty()) throw UsageError{"--classes needs at least one class name"};
    return out;
}

// The action must come first. --json is recognized only for print and --classes only for check, so
// either one given to the other action falls to the dash branch and is refused as unknown. A lone
// "-" is taken as the file. A repeated --classes replaces the earlier list.
Options parse(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError{"missing print or check"};
    Options o;
    o.action = args[0];
    if (o.action != "print" && o.action != "check") throw UsageError{"unknown action " + o.action};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json" && o.action == "print") {
            o.json = true;
        } else if (a == "--classes" && o.action == "check") {
            if (i + 1 >= args.size()) throw UsageError{"--classes needs a value"};
            o.classes = splitClasses(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (!o.file) {
            o.file = a;
        } else {
            throw UsageError{"more than one archive file"};
        }
    }
    if (!o.file) throw UsageError{"missing FILE"};
    if (o.action == "check" && !o.classes) throw UsageError{"missing --classes"};
    return o;
}

// "-" reads all of `in`. A named file is read whole in binary mode; if it cannot be opened, the
// failure is reported with errno's text and nullopt is returned.
std::optional<ox::Bytes> readFile(const std::string& path, std::istream& in, std::ostream& err) {
    if (path == "-") return ox::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        err << "oxkit: cannot read " << path << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    return ox::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Prefers the error's debug-description entry and falls back to the localized description when
// that entry is absent.
std::string reason(const ox::ErrorRef& error) {
    const ox::Value* why = error->infoValue(ox::NSDebugDescriptionErrorKey);
    return why ? why->description() : error->localizedDescription();
}

int reportError(std::ostream& err, const ox::ErrorRef& error) {
    err << "oxkit: error " << error->code() << " (" << error->domain() << "): " << reason(error) << '\n';
    return kFailure;
}

// ---- print, as text ----

// In double quotes with JSON's escapes: unambiguous and familiar.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Shows at most the first 64 bytes in hex, with an ellipsis when more follow, plus the full
// length. For example, a 100-byte value prints 64 bytes of hex, the ellipsis and "(100 bytes)".
std::string bytesText(const ox::Bytes& b) {
    constexpr std::size_t kShown = 64;
    std::string hex = ox::ox_hexString(std::span(b.data(), std::min(b.size(), kShown)));
    std::string out = "<" + hex + (b.size() > kShown ? "…" : "") + ">";
    return out + " (" + std::to_string(b.size()) + " bytes)";
}

void printValue(std::ostream& out, const ox::Value& v, const std::string& indent);

void printMembers(std::ostream& out, const ox::Dictionary& d, const std::string& indent) {
    for (const auto& [key, value] : d) {
        // printValue shows these keys in the object's header line, so they are skipped among the
        // members.
        if (key == "$class" || key == "$classes" || key == "$index") continue;
        out << '\n' << indent << key << ": ";
        printValue(out, value, indent + "  ");
    }
}

void printValue(std::ostream& out, const ox::Value& v, const std::string& indent) {
    if (const ox::Dictionary* d = v.dictionary()) {
        // A dictionary holding only $ref stands for an object printed earlier and is shown as @N
        // instead of being repeated.
        if (const ox::Value* ref = v.find("$ref"); ref && d->size() == 1) {
            out << '@' << ref->description() << " (shown above)";
            return;
        }
        if (const ox::Value* cls = v.find("$class")) {
            out << cls->description();
            // Entries of $classes after the first follow the class name, each preceded by " : ".
            if (const ox::Value* chain = v.find("$classes"); chain && chain->array() && chain->array()->size() > 1) {
                for (std::size_t i = 1; i < chain->array()->size(); ++i) out << " : " << (*chain->array())[i].description();
            }
            if (const ox::Value* index = v.find("$index")) out << " @" << index->description();
        } else {
            out << "{}";
        }
        printMembers(out, *d, indent);
        return;
    }
    if (const ox::Array* a = v.array()) {
        // An array shows its item count, then one indexed line per item, each nested two spaces
        // deeper.
        out << "(" << a->size() << (a->size() == 1 ? " item)" : " items)");
        for (std::size_t i = 0; i < a->size(); ++i) {
            out << '\n' << indent << '[' << i << "] ";
            printValue(out, (*a)[i], indent + "  ");
        }
        return;
    }
    switch (v.kind()) {
        case ox::Value::Kind::Null: out << "$null"; return;
        case ox::Value::Kind::Bool: out << (*v.boolValue() ? "true" : "false"); return;
        case ox::Value::Kind::String: out << quoted(*v.string()); return;
        case ox::Value::Kind::Bytes: out << bytesText(*v.bytes()); return;
        default: out << v.description(); return;
    }
}

// ---- print, as JSON ----

int runPrint(const Options& o, const ox::Bytes& data, std::ostream& out, std::ostream& err) {
    ox::ErrorRef error;
    auto graph = ox::KeyedUnarchiver::objectGraph(data, &error);
    if (!graph) return reportError(err, error);
    if (o.json) {
        auto text = ox::JSONSerialization::dataWithJSONObject(jsonReady(*graph), &error);
        if (!text) return reportError(err, error);
        out << *text << '\n';
    } else {
        out << "root: ";
        printValue(out, *graph, "  ");
        out << '\n';
    }
    return 0;
}

// ---- check ----

int runCheck(const Options& o, const ox::Bytes& data, std::ostream& out) {
    // Joins the requested names with ", " for both the success line and the failure line.
    std::string list;
    for (const auto& c : *o.classes) list += (list.empty() ? "" : ", ") + c;
    ox::ErrorRef error;
    // The secure read accepts only the named classes. A failure is the answer check exists to
    // give, so it goes to standard output rather than err, still with status 1.
    auto value = ox::KeyedUnarchiver::unarchivedObjectOfClasses(*o.classes, data, &error);
    if (!value) {
        out << "not readable with " << list << ": " << reason(error) << " (error " << error->code() << ")\n";
        return kFailure;
    }
    out << "readable with " << list << '\n';
    return 0;
}

}  // namespace

int runArchive(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    // A -h or --help anywhere, even as the value after --classes, prints the usage and succeeds
    // before any parsing.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            out << kUsage;
            return 0;
        }
    }
    Options o;
    try {
        o = parse(args);
    } catch (const UsageError& e) {
        err << "oxkit archive: " << e.message << '\n' << kUsage;
        return kUsageError;
    }
    auto data = readFile(*o.file, in, err);
    if (!data) return kFailure;
    // Only print and check get through parse, so any action other than print is check.
    return o.action == "print" ? runPrint(o, *data, out, err) : runCheck(o, *data, out);
}

}  // namespace oxkit
