// oxkit random: replays the kit's generator from a seed or a captured state and
// prints one line per operation, so sequences can be compared across builds.

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/oxkit/Commands.h"
#include "kit/random/OXRandom.h"
#include "platform/core/Exception.h"

namespace oxkit {

namespace {

// The help text: runRandom prints it to standard output with status 0 for --help or -h, and
// usage() prints it to standard error with status 2 for every parse failure.
constexpr std::string_view kUsage =
    "usage: oxkit random (--seed N | --state TEXT) OP...\n"
    "  OP is one of:\n"
    "    uint64             a 64-bit word\n"
    "    double             a double in [0, 1), printed with %a\n"
    "    int:MIN:MAX        a 32-bit integer in MIN..MAX\n"
    "    below:MAX          an unsigned 32-bit integer in 0..MAX-1\n"
    "    between:MIN:MAX    a double between MIN and MAX, printed with %a\n"
    "    weights:W,W,...    an index chosen in proportion to the weights\n"
    "    state              the engine state, for --state\n";

// There is one type per operation word: parseOp builds them and run dispatches on the alternative
// held. Adding an operation needs a type here, a branch in parseOp, a check in
// violatedPrecondition if it has limits, and a Visitor overload, without which std::visit does not
// compile.
struct UInt64Op {};
struct DoubleOp {};
struct StateOp {};
struct IntOp {
    std::int32_t min, max;
};
struct BelowOp {
    std::uint32_t max;
};
struct BetweenOp {
    double min, max;
};
struct WeightsOp {
    std::vector<double> weights;
};
using Op = std::variant<UInt64Op, DoubleOp, StateOp, IntOp, BelowOp, BetweenOp, WeightsOp>;

// Only the whole text as a base-10 number of T is accepted. from_chars takes no leading '+' or
// space, an unsigned T refuses "-1", and a value outside T's range gives an error code, so
// "4294967296" fails for std::uint32_t.
template <class T>
std::optional<T> parseInteger(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || stop != end || text.empty()) return std::nullopt;
    return value;
}

// Any form strtod reads: decimal, hexadecimal (as %a prints), inf, nan.
std::optional<double> parseDouble(std::string_view text) {
    const std::string copy(text);
    // strtod skips leading white space itself, so it is refused here to keep " 1" from passing;
    // the copy gives strtod the terminator a string_view need not have.
    if (copy.empty() || std::isspace(static_cast<unsigned char>(copy.front()))) return std::nullopt;
    char* stop = nullptr;
    const double value = std::strtod(copy.c_str(), &stop);
    // Anything left after the number, as in "1x", refuses the text.
    if (stop != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

// Splits at every separator and keeps empty pieces: "a,,b" gives "a", "", "b". Text without the
// separator, even empty text, gives one piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<Op> parseOp(std::string_view text) {
    if (text == "uint64") return UInt64Op{};
    if (text == "double") return DoubleOp{};
    if (text == "state") return StateOp{};
    if (text.starts_with("weights:")) {
        WeightsOp op;
        const std::string_view list = text.substr(8);
        if (list.empty()) return op;  // no weights: the generator's own check reports it
        // An empty piece, as in "1,,2" or a trailing comma, fails parseDouble and with it the
        // whole operation.
        for (std::string_view part : split(list, ',')) {
            auto w = parseDouble(part);
            if (!w) return std::nullopt;
            op.weights.push_back(*w);
        }
        return op;
    }
    // split always returns at least one piece, so parts[0] exists; "int:1:2:3" has four parts and
    // matches no form.
    const auto parts = split(text, ':');
    if (parts[0] == "int" && parts.size() == 3) {
        auto min = parseInteger<std::int32_t>(parts[1]), max = parseInteger<std::int32_t>(parts[2]);
        if (min && max) return IntOp{*min, *max};
    } else if (parts[0] == "below" && parts.size() == 2) {
        if (auto max = parseInteger<std::uint32_t>(parts[1])) return BelowOp{*max};
    } else if (parts[0] == "between" && parts.size() == 3) {
        auto min = parseDouble(parts[1]), max = parseDouble(parts[2]);
        if (min && max) return BetweenOp{*min, *max};
    }
    return std::nullopt;
}

// The generator's preconditions, checked before anything runs: a violated one
// is the caller's mistake, so it is said as a usage error naming the operation.
std::optional<std::string> violatedPrecondition(const Op& op) {
    // Each check looks at one alternative only; operations without limits fall through to nullopt.
    if (const auto* i = std::get_if<IntOp>(&op); i && i->min > i->max) return "MIN must not exceed MAX";
    if (const auto* b = std::get_if<BelowOp>(&op); b && b->max == 0) return "MAX must be above 0";
    // Written as !(min <= max) so that a NaN on either side, for which every comparison is false,
    // is refused as well.
    if (const auto* b = std::get_if<BetweenOp>(&op); b && !(b->min <= b->max))
        return "MIN must not exceed MAX (and neither may be NaN)";
    if (const auto* w = std::get_if<WeightsOp>(&op)) {
        bool positive = false;
        for (double weight : w->weights) {
            // The same negated form refuses NaN, while infinity passes; "weights:0,0" gets through
            // the loop but leaves positive false.
            if (!(weight >= 0)) return "weights cannot be negative or NaN";
            positive = positive || weight > 0;
        }
        if (!positive) return "at least one weight must be positive";
    }
    return std::nullopt;
}

// Every operation draws from the one engine in command-line order, so each printed line depends on
// all the operations before it.
std::string run(ox::OXRandom& random, const Op& op) {
    struct Visitor {
        ox::OXRandom& random;
        std::string operator()(UInt64Op) { return std::to_string(random.randomUInt64()); }
        std::string operator()(DoubleOp) { return ox::stringWithFormat("%a", random.randomDouble()); }
        std::string operator()(StateOp) { return random.engineState()->engineState(); }
        std::string operator()(const IntOp& op) { return std::to_string(random.randomIntegerBetweenMin(op.min, op.max)); }
        std::string operator()(const BelowOp& op) { return std::to_string(random.randomUnsignedIntegerBelow(op.max)); }
        std::string operator()(const BetweenOp& op) {
            return ox::stringWithFormat("%a", random.randomDoubleBetweenMin(op.min, op.max));
        }
        std::string operator()(const WeightsOp& op) {
            return std::to_string(random.randomUnsignedIntegerWithWeights(op.weights));
        }
    };
    return std::visit(Visitor{random}, op);
}

// Status 2 marks a usage mistake.
int usage(std::ostream& err) {
    err << kUsage;
    return 2;
}

}  // namespace

int runRandom(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << kUsage;
        return 0;
    }
    // Fewer than three arguments cannot hold the mode, its value and one operation.
    if (args.size() < 3) return usage(err);
    // Kept optional so construction waits until the mode is known.
    std::optional<ox::OXRandom> random;
    if (args[0] == "--seed") {
        // A seed must be an unsigned 64-bit decimal number.
        auto seed = parseInteger<std::uint64_t>(args[1]);
        if (!seed) return usage(err);
        random.emplace(*seed);
    } else if (args[0] == "--state") {
        random.emplace(std::make_shared<const ox::OXRandomState>(std::optional<std::string>(args[1])));
    } else {
        return usage(err);
    }
    // Every operation is read before any runs, so bad usage prints nothing else.
    std::vector<Op> ops;
    // Operations start at index 2, after the mode and its value.
    for (std::size_t i = 2; i < args.size(); ++i) {
        auto op = parseOp(args[i]);
        if (!op) return usage(err);
        // The offending argument is echoed before the reason, as "oxkit random: below:0: MAX must
        // be above 0", and then the usage text follows.
        if (auto problem = violatedPrecondition(*op)) {
            err << "oxkit random: " << args[i] << ": " << *problem << '\n';
            return usage(err);
        }
        ops.push_back(std::move(*op));
    }
    for (const Op& op : ops) {
        try {
            out << run(*random, op) << '\n';
        } catch (const ox::Exception& e) {
            // Flushing out first puts the lines already produced ahead of the error when both
            // streams go to the same place.
            out.flush();
            err << e.reason() << '\n';
            return 1;
        }
    }
    return 0;
}

}  // namespace oxkit
