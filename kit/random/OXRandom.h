#pragma once
// OXRandom is the kit's seedable, replayable pseudo-random generator. Every value
// is a pure function of a small engine state (MINSTD, multiplier 48271), so a run
// can be repeated from its seed, captured mid-way as an OXRandomState and replayed
// later; the arithmetic of each operation is fixed, so the same state gives the
// same values, from the same number of engine steps, in every build. It also
// serves as a UniformRandomBitGenerator of 64-bit words for <random> and
// <algorithm> (std::shuffle, std::sample, the standard distributions).
//
//   ox::OXRandom random(42);
//   auto mark = random.engineState();                  // capture the present point
//   int die = random.randomIntegerBetweenMin(1, 6);
//   auto pick = random.randomUnsignedIntegerWithWeights(std::vector{1.0, 3.0});
//   random.resetToState(mark);                         // the same die and pick again
//   std::shuffle(cards.begin(), cards.end(), random);
//
// A state text is read as leading white space, then decimal digits fitting 32 bits;
// the rest is ignored, and a text without such a number leaves the engine as it
// was. A number outside the engine's range (0, or 2147483647 and above) is reduced
// as a seed is (modulo 2^32 − 1, then modulo 2^31 − 1, 0 becoming 1), so the
// engine can never be stuck at 0; texts the generator writes read back unchanged.
//
// Threading: an OXRandom is used by one thread at a time (no locks inside);
// OXRandomState is immutable and may be shared between threads.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kit/random/internal/MinstdEngine.h"
#include "platform/core/Object.h"

namespace ox {

// A captured engine state: the engine's number as decimal text.
class OXRandomState : public Object {
    OX_CLASS(OXRandomState, Object)
public:
    // Seeded from the platform's secure random source.
    OXRandomState();
    explicit OXRandomState(std::uint64_t seed);
    // Keeps the text as given; it is read only when a generator resets to it.
    // An absent text is a parameter assertion.
    explicit OXRandomState(std::optional<std::string> state);

    const std::string& engineState() const { return engineState_; }

    // Equal to a state of this class or a subclass of it with the same text.
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;

private:
    std::string engineState_;
};

using OXRandomStateRef = std::shared_ptr<const OXRandomState>;

class OXRandom {
public:
    using result_type = std::uint64_t;

    // Seeded from the platform's secure random source.
    OXRandom();
    explicit OXRandom(std::uint64_t seed);
    // Records the state as initialState and resets to it.
    explicit OXRandom(OXRandomStateRef state);

    // Back to initialState.
    void reset();
    // Sets the engine from the state's text (see above); initialState is kept.
    void resetToState(const OXRandomStateRef& state);
    // The present point, for a later resetToState.
    OXRandomStateRef engineState() const;

    const OXRandomStateRef& initialState() const { return initialState_; }
    void setInitialState(OXRandomStateRef state) { initialState_ = std::move(state); }

    // Uniform in [0, 1), from two engine steps.
    double randomDouble();
    // Uniform over every 64-bit value, from at least three engine steps.
    std::uint64_t randomUInt64();
    // Between min and max; min <= max is required (a NaN bound fails it). The
    // result stays within the bounds even where max − min overflows.
    double randomDoubleBetweenMin(double min, double max);
    // Uniform over min…max, both included; min <= max is required.
    std::int32_t randomIntegerBetweenMin(std::int32_t min, std::int32_t max);
    // Uniform over 0…max − 1; max > 0 is required.
    std::uint32_t randomUnsignedIntegerBelow(std::uint32_t max);
    // An index chosen with probability proportional to its weight. Some weight
    // must be positive and none negative or NaN (checked in that order, raising).
    // Infinite weights share all the probability among themselves.
    std::uint32_t randomUnsignedIntegerWithWeights(std::span<const double> weights);
    // As randomUnsignedIntegerWithWeights for callers holding plain doubles, but
    // a bad list stops the program; the non-negative check runs first here.
    std::ptrdiff_t random(std::span<const double> weights);

    // UniformRandomBitGenerator: 64-bit words from randomUInt64.
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return randomUInt64(); }
    result_type next() { return randomUInt64(); }

private:
    double canonicalDouble();
    std::uint32_t chooseIndex(std::span<const double> weights);

    detail::MinstdEngine engine_;
    struct {
        double a = 0.0, b = 1.0;
    } uniformDouble_;
    struct {
        std::uint64_t a = 0, b = std::numeric_limits<std::uint64_t>::max();
    } uniformUInt64_;
    OXRandomStateRef initialState_;
};

}  // namespace ox
