#pragma once
// The generator's engine and its integer procedures, kept apart from OXRandom so
// that tests and benchmarks can reach single engine steps. Not API.
// Threading: plain values; one thread at a time per instance.

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace ox::detail {

// Park–Miller minimal standard generator, multiplier 48271, modulus 2^31 − 1.
struct MinstdEngine {
    static constexpr std::uint32_t multiplier = 48271;
    static constexpr std::uint32_t modulus = 2147483647;
    static constexpr std::uint32_t smallest = 1;
    static constexpr std::uint32_t largest = 2147483646;
    static constexpr std::uint32_t range = largest - smallest + 1;
    static constexpr unsigned bitsPerDraw = 30;  // floor(log2 range)

    std::uint32_t x = 1;

    // x · multiplier mod 2^31 − 1 exactly, as Schrage's decomposition gives it,
    // but folded the Mersenne way: 2^31 ≡ 1, so the product's high bits add to
    // its low 31 bits, and the sum (below 2^31 + 2^16) needs one subtraction.
    std::uint32_t next() noexcept {
        const std::uint64_t product = std::uint64_t{x} * multiplier;
        std::uint32_t folded = static_cast<std::uint32_t>((product & modulus) + (product >> 31));
        if (folded >= modulus) folded -= modulus;
        x = folded;
        return x;
    }
};

// The engine state a seed maps to: the seed reduced modulo 2^32 − 1, then modulo
// the engine's modulus, with 0 replaced by 1 (an engine at 0 would stay there).
constexpr std::uint32_t minstdStateFromSeed(std::uint64_t seed) noexcept {
    const auto s32 = static_cast<std::uint32_t>(seed % 4294967295u);
    const std::uint32_t x = s32 % MinstdEngine::modulus;
    return x == 0 ? 1 : x;
}

// How many draws of which width build a value of w bits in a working width of
// U's digits (the standard's independent-bits construction over the engine).
template <class U>
struct BitsPlan {
    unsigned n = 0;   // pieces
    unsigned k = 0;   // pieces of w0 bits; the other n − k have w0 + 1
    unsigned w0 = 0;
    U y0 = 0, y1 = 0;  // rejection limits for the two piece widths
    U mask0 = 0, mask1 = 0;
};

template <class U>
constexpr BitsPlan<U> bitsPlan(unsigned w) noexcept {
    constexpr U r = MinstdEngine::range;
    BitsPlan<U> p;
    p.n = (w + MinstdEngine::bitsPerDraw - 1) / MinstdEngine::bitsPerDraw;
    p.w0 = w / p.n;
    p.y0 = (r >> p.w0) << p.w0;
    if (r - p.y0 > p.y0 / p.n) {
        ++p.n;
        p.w0 = w / p.n;
        p.y0 = (r >> p.w0) << p.w0;
    }
    p.k = p.n - w % p.n;
    p.y1 = (r >> (p.w0 + 1)) << (p.w0 + 1);
    p.mask0 = (U{1} << p.w0) - 1;
    p.mask1 = (U{1} << (p.w0 + 1)) - 1;
    return p;
}

template <class U>
inline constexpr auto bitsPlans = [] {
    std::array<BitsPlan<U>, std::numeric_limits<U>::digits + 1> plans{};
    for (unsigned w = 1; w < plans.size(); ++w) plans[w] = bitsPlan<U>(w);
    return plans;
}();

template <class U>
U independentBits(MinstdEngine& engine, const BitsPlan<U>& p) noexcept {
    U sum = 0;
    for (unsigned i = 0; i < p.k; ++i) {
        std::uint32_t u;
        do u = engine.next() - MinstdEngine::smallest;
        while (u >= p.y0);
        sum = static_cast<U>(sum << p.w0) + (u & p.mask0);
    }
    for (unsigned i = p.k; i < p.n; ++i) {
        std::uint32_t u;
        do u = engine.next() - MinstdEngine::smallest;
        while (u >= p.y1);
        sum = static_cast<U>(sum << (p.w0 + 1)) + (u & p.mask1);
    }
    return sum;
}

// Uniform over lo…hi, both included, in U's width; lo > hi wraps round the
// whole width the way unsigned arithmetic does.
template <class U>
U uniformInteger(MinstdEngine& engine, U lo, U hi) noexcept {
    const U r = static_cast<U>(hi - lo + 1);
    if (r == 1) return lo;
    if (r == 0) {
        static constexpr BitsPlan<U> full = bitsPlan<U>(std::numeric_limits<U>::digits);
        return independentBits(engine, full);
    }
    const unsigned w = std::bit_width(static_cast<U>(r - 1));
    const BitsPlan<U>& plan = bitsPlans<U>[w];
    if (w <= MinstdEngine::bitsPerDraw) {
        // One draw per attempt: the same steps as below, without the piece loops.
        for (;;) {
            const std::uint32_t u = engine.next() - MinstdEngine::smallest;
            if (u >= plan.y0) continue;
            const U value = u & plan.mask0;
            if (value < r) return static_cast<U>(lo + value);
        }
    }
    U u;
    do u = independentBits(engine, plan);
    while (u >= r);
    return static_cast<U>(lo + u);
}

}  // namespace ox::detail
