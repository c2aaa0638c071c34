// The generator beside the standard library's minstd_rand and distributions,
// which a user would pick instead, with ours/standard ratios at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <utility>

#include "bench/RatioReporter.h"
#include "kit/random/OXRandom.h"
#include "kit/random/internal/MinstdEngine.h"

namespace {

// Every generator in this file is seeded with 12345 on both sides, so each pair starts from the
// same seed; this pair times one raw engine step, next() against minstd_rand's operator(), with no
// distribution on top.
void BM_EngineStep_OXRandom(benchmark::State& state) {
    ox::detail::MinstdEngine engine{12345};
    for (auto _ : state) benchmark::DoNotOptimize(engine.next());
}
void BM_EngineStep_StdMinstd(benchmark::State& state) {
    std::minstd_rand engine(12345);
    for (auto _ : state) benchmark::DoNotOptimize(engine());
}

// The standard side needs more than one minstd_rand output per 64-bit value, since each output is
// below 2^31, so this ratio compares whole 64-bit draws rather than engine steps.
void BM_UInt64_OXRandom(benchmark::State& state) {
    ox::OXRandom random(12345);
    for (auto _ : state) benchmark::DoNotOptimize(random.randomUInt64());
}
void BM_UInt64_StdUniformInt(benchmark::State& state) {
    std::minstd_rand engine(12345);
    std::uniform_int_distribution<std::uint64_t> dist(0, std::numeric_limits<std::uint64_t>::max());
    for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
}

// Ranges: a die, a 1000-wide span, and the full 32-bit range.
const std::pair<std::int32_t, std::int32_t> kRanges[] = {
    {1, 6}, {-500, 499}, {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}};

// state.range(0) is an index into kRanges, 0 to 2 from DenseRange; argument 1, for example, gives
// min -500 and max 499, a span of 1000 values.
void BM_IntegerBetween_OXRandom(benchmark::State& state) {
    const auto [min, max] = kRanges[state.range(0)];
    ox::OXRandom random(12345);
    for (auto _ : state) benchmark::DoNotOptimize(random.randomIntegerBetweenMin(min, max));
}
// The distribution is built once outside the loop, so only the draw is timed, while the other side
// passes min and max on every call.
void BM_IntegerBetween_StdUniformInt(benchmark::State& state) {
    const auto [min, max] = kRanges[state.range(0)];
    std::minstd_rand engine(12345);
    std::uniform_int_distribution<std::int32_t> dist(min, max);
    for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
}

void BM_Double_OXRandom(benchmark::State& state) {
    ox::OXRandom random(12345);
    for (auto _ : state) benchmark::DoNotOptimize(random.randomDouble());
}
// uniform_real_distribution(0.0, 1.0) yields values in [0, 1).
void BM_Double_StdUniformReal(benchmark::State& state) {
    std::minstd_rand engine(12345);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
}

BENCHMARK(BM_EngineStep_OXRandom);
BENCHMARK(BM_EngineStep_StdMinstd);
BENCHMARK(BM_UInt64_OXRandom);
BENCHMARK(BM_UInt64_StdUniformInt);
// DenseRange(0, 2) registers three runs of each family, one per kRanges entry, with the same
// arguments on both sides.
BENCHMARK(BM_IntegerBetween_OXRandom)->DenseRange(0, 2);
BENCHMARK(BM_IntegerBetween_StdUniformInt)->DenseRange(0, 2);
BENCHMARK(BM_Double_OXRandom);
BENCHMARK(BM_Double_StdUniformReal);

}  // namespace

// Goals: engine steps within 1.2x of minstd_rand; the integer operations within
// 1.5x of uniform_int_distribution over minstd_rand.
int main(int argc, char** argv) {
    // Each pair names our benchmark first and the standard one second, matching the ours/standard
    // ratios and the goals stated above.
    return ox::bench::runWithRatios(argc, argv,
                                    {{"BM_EngineStep_OXRandom", "BM_EngineStep_StdMinstd"},
                                     {"BM_UInt64_OXRandom", "BM_UInt64_StdUniformInt"},
                                     {"BM_IntegerBetween_OXRandom", "BM_IntegerBetween_StdUniformInt"},
                                     {"BM_Double_OXRandom", "BM_Double_StdUniformReal"}});
}
