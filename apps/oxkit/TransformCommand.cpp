// oxkit transform: runs one of the registered value transformers on a text,
// so that the serialized forms the kit reads and writes can be tried from a
// shell. --forward prints the model value the text becomes; --reverse reads
// the text as a model value in its serialized form (forward) and prints the
// serialized form the transformer writes for it, which shows how a stored
// value comes back out.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "platform/core/Exception.h"
#include "platform/core/ValueTransformer.h"

namespace oxkit {

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "usage: oxkit transform NAME (--forward|--reverse) VALUE\n"
    "       oxkit transform --list\n"
    "\n"
    "--forward prints the value that the transformer NAME makes of the text VALUE;\n"
    "--reverse turns VALUE forward and prints what the transformer writes back for it.\n"
    "\"(null)\" stands for nothing. A value the transformer refuses prints the failure\n"
    "and exits with 1.\n";

void listNames(std::ostream& out) {
    for (const std::string& name : ox::ValueTransformer::valueTransformerNames()) out << name << '\n';
}

// Dates show their fraction of a second too, which their description leaves out.
std::string shown(const std::optional<ox::Value>& v) {
    if (!v) return "(null)";
    if (const ox::Date* date = v->date()) {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.3f", date->timeIntervalSince1970);
        return v->description() + " (" + seconds + " seconds since 1970)";
    }
    return v->description();
}

}  // namespace

int runTransform(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--list") {
        listNames(out);
        return 0;
    }
    std::optional<bool> reverse;
    std::vector<std::string> operands;
    bool onlyOperands = false;
    for (const std::string& a : args) {
        if (!onlyOperands && a == "--") {
            onlyOperands = true;
        } else if (!onlyOperands && (a == "--forward" || a == "--reverse")) {
            if (reverse) {
                err << "oxkit transform: give one of --forward and --reverse\n" << kUsage;
                return kUsageError;
            }
            reverse = a == "--reverse";
        } else if (!onlyOperands && a.size() > 1 && a[0] == '-' && operands.empty()) {
            err << "oxkit transform: unknown option " << a << '\n' << kUsage;
            return kUsageError;
        } else {
            operands.push_back(a);
        }
    }
    if (!reverse || operands.size() != 2) {
        err << "oxkit transform: needs NAME, --forward or --reverse, and VALUE\n" << kUsage;
        return kUsageError;
    }
    const std::string& name = operands[0];
    auto transformer = ox::ValueTransformer::valueTransformerForName(name);
    if (!transformer) {
        err << "oxkit transform: no transformer is registered as " << name << "; registered:\n";
        listNames(err);
        return kUsageError;
    }
    if (*reverse && !transformer->allowsReverseTransformation()) {
        err << "oxkit transform: " << name << " does not allow reverse transformation\n";
        return kFailure;
    }
    const ox::Value text(operands[1]);
    try {
        std::optional<ox::Value> result = transformer->transformedValue(&text);
        if (*reverse) result = transformer->reverseTransformedValue(result ? &*result : nullptr);
        out << shown(result) << '\n';
        return out ? 0 : kFailure;
    } catch (const ox::Exception& e) {
        err << "oxkit transform: " << e.reason() << '\n';
        return kFailure;
    }
}

}  // namespace oxkit
