#include "kit/random/OXRandom.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <random>
#include <string_view>

#include "platform/core/Exception.h"

namespace ox {

namespace {

constexpr std::string_view kFile = "OXRandom";

std::uint32_t secureRandom32() {
    std::uint32_t value = 0;
    ssize_t got;
    do got = getrandom(&value, sizeof value, 0);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    // Kernels without getrandom: the library's device source serves as well.
    return std::random_device{}();
}

// Leading white space, then decimal digits that fit 32 bits; absent otherwise.
std::optional<std::uint32_t> readEngineNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

OX_REGISTER_CLASS(OXRandomState, c) {
    c.storedProperty("engineState", [](const OXRandomState& s) { return s.engineState(); });
}

OXRandomState::OXRandomState() : OXRandomState(std::uint64_t{secureRandom32()}) {}

OXRandomState::OXRandomState(std::uint64_t seed)
    : engineState_(std::to_string(detail::minstdStateFromSeed(seed))) {}

OXRandomState::OXRandomState(std::optional<std::string> state) {
    if (!state) raiseParameterAssertion("state", "-[OXRandomState initWithState:]", kFile, __LINE__, "");
    engineState_ = std::move(*state);
}

bool OXRandomState::isEqual(const Object& other) const {
    if (this == &other) return true;
    const auto* state = dynamic_cast<const OXRandomState*>(&other);
    return state && other.isKindOfClass(objectClass()) && state->engineState_ == engineState_;
}

std::size_t OXRandomState::hash() const { return std::hash<std::string>{}(engineState_); }

OXRandom::OXRandom() : OXRandom(std::make_shared<const OXRandomState>()) {}

OXRandom::OXRandom(std::uint64_t seed) : OXRandom(std::make_shared<const OXRandomState>(seed)) {}

OXRandom::OXRandom(OXRandomStateRef state) : initialState_(std::move(state)) { resetToState(initialState_); }

void OXRandom::reset() { resetToState(initialState_); }

void OXRandom::resetToState(const OXRandomStateRef& state) {
    if (!state) raiseParameterAssertion("state.engineState", "-[OXRandom resetToState:]", kFile, __LINE__, "");
    if (auto number = readEngineNumber(state->engineState())) engine_.x = detail::minstdStateFromSeed(*number);
}

OXRandomStateRef OXRandom::engineState() const {
    return std::make_shared<const OXRandomState>(std::optional<std::string>(std::to_string(engine_.x)));
}

double OXRandom::canonicalDouble() {
    const std::uint32_t x1 = engine_.next();
    const std::uint32_t x2 = engine_.next();
    constexpr double range = detail::MinstdEngine::range;
    constexpr double divisor = range * range;  // 4611686009837453312
    // (x1 − 1) + (x2 − 1) × range rounded once, as a fused multiply-add would: the
    // exact sum fits 62 bits, and one integer-to-double conversion rounds it the
    // same way without the cost of a library fma call.
    const std::uint64_t exact = std::uint64_t{x1 - 1} + std::uint64_t{x2 - 1} * detail::MinstdEngine::range;
    const double sum = static_cast<double>(static_cast<std::int64_t>(exact));
    return sum / divisor;
}

double OXRandom::randomDouble() {
    // Mapping onto [0, 1] would return the canonical value unchanged.
    if (uniformDouble_.a == 0.0 && uniformDouble_.b == 1.0) return canonicalDouble();
    return randomDoubleBetweenMin(uniformDouble_.a, uniformDouble_.b);
}

std::uint64_t OXRandom::randomUInt64() {
    return detail::uniformInteger(engine_, uniformUInt64_.a, uniformUInt64_.b);
}

double OXRandom::randomDoubleBetweenMin(double min, double max) {
    if (!(min <= max))
        raiseParameterAssertion("min <= max", "-[OXRandom randomDoubleBetweenMin:max:]", kFile, __LINE__, "");
    const double c = canonicalDouble();
    const double result = std::fma(max - min, c, min);
    if (result >= min && result <= max) return result;
    // max − min overflowed (or a bound is infinite): halving both bounds is exact
    // and keeps the difference finite.
    if (std::isfinite(min) && std::isfinite(max))
        return std::clamp(2.0 * std::fma(max / 2 - min / 2, c, min / 2), min, max);
    return min;
}

std::int32_t OXRandom::randomIntegerBetweenMin(std::int32_t min, std::int32_t max) {
    if (!(min <= max))
        raiseParameterAssertion("min <= max", "-[OXRandom randomIntegerBetweenMin:max:]", kFile, __LINE__, "");
    return static_cast<std::int32_t>(
        detail::uniformInteger(engine_, static_cast<std::uint32_t>(min), static_cast<std::uint32_t>(max)));
}

std::uint32_t OXRandom::randomUnsignedIntegerBelow(std::uint32_t max) {
    if (!(max > 0))
        raiseParameterAssertion("max > 0", "-[OXRandom randomUnsignedIntegerBelow:]", kFile, __LINE__, "");
    return detail::uniformInteger(engine_, std::uint32_t{0}, max - 1);
}

namespace {

struct WeightCheck {
    bool hasPositive = false, allNonNegative = true;  // NaN is not non-negative
    explicit WeightCheck(std::span<const double> weights) {
        for (double w : weights) {
            hasPositive = hasPositive || w > 0;
            allNonNegative = allNonNegative && w >= 0;
        }
    }
};

// Thresholds are the running sums of weight / total; the answer is the first
// threshold above u, else the last index. Thresholds never decrease, so a
// forward scan finds the index a binary search over them would, without
// building them.
template <class WeightOf>
std::uint32_t firstThresholdAbove(std::span<const double> weights, WeightOf weightOf, double total, double u) {
    double threshold = 0;
    for (std::size_t j = 0; j + 1 < weights.size(); ++j) {
        threshold += weightOf(weights[j]) / total;
        if (threshold > u) return static_cast<std::uint32_t>(j);
    }
    return static_cast<std::uint32_t>(weights.size() - 1);
}

}  // namespace

std::uint32_t OXRandom::randomUnsignedIntegerWithWeights(std::span<const double> weights) {
    const WeightCheck check(weights);
    constexpr std::string_view operation = "-[OXRandom randomUnsignedIntegerWithWeights:]";
    if (!check.hasPositive)
        raiseParameterAssertion("hasPositiveWeight", operation, kFile, __LINE__,
                                "At least one weight value must be positive");
    if (!check.allNonNegative)
        raiseParameterAssertion("allWeightsNonNegative", operation, kFile, __LINE__,
                                "Weight values cannot be negative");
    return chooseIndex(weights);
}

std::ptrdiff_t OXRandom::random(std::span<const double> weights) {
    const WeightCheck check(weights);
    if (!check.allNonNegative) fatalError("Weights must be non-negative.");
    if (!check.hasPositive) fatalError("At least one weight must be positive.");
    return chooseIndex(weights);
}

std::uint32_t OXRandom::chooseIndex(std::span<const double> weights) {
    double total = 0;
    for (double w : weights) total += w;
    if (std::isfinite(total))
        return firstThresholdAbove(weights, std::identity{}, total, canonicalDouble());
    // With an infinite sum every w / total would be 0 or NaN and the last index
    // would always win. Infinite weights take all the probability, shared
    // equally; finite ones that overflow are scaled by a power of two, which
    // keeps their ratios.
    bool anyInfinite = false;
    for (double w : weights) anyInfinite = anyInfinite || std::isinf(w);
    const auto effective = [anyInfinite](double w) {
        return anyInfinite ? (std::isinf(w) ? 1.0 : 0.0) : std::ldexp(w, -64);
    };
    total = 0;
    for (double w : weights) total += effective(w);
    return firstThresholdAbove(weights, effective, total, canonicalDouble());
}

}  // namespace ox
