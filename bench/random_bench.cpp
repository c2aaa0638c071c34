// The generator beside the standard library's minstd_rand and distributions,
// which a user would pick instead. Prints ours/standard time ratios at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kit/random/OXRandom.h"
#include "kit/random/internal/MinstdEngine.h"

namespace {

void BM_EngineStep_OXRandom(benchmark::State& state) {
    ox::detail::MinstdEngine engine{12345};
    for (auto _ : state) benchmark::DoNotOptimize(engine.next());
}
void BM_EngineStep_StdMinstd(benchmark::State& state) {
    std::minstd_rand engine(12345);
    for (auto _ : state) benchmark::DoNotOptimize(engine());
}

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

void BM_IntegerBetween_OXRandom(benchmark::State& state) {
    const auto [min, max] = kRanges[state.range(0)];
    ox::OXRandom random(12345);
    for (auto _ : state) benchmark::DoNotOptimize(random.randomIntegerBetweenMin(min, max));
}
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
void BM_Double_StdUniformReal(benchmark::State& state) {
    std::minstd_rand engine(12345);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    for (auto _ : state) benchmark::DoNotOptimize(dist(engine));
}

BENCHMARK(BM_EngineStep_OXRandom);
BENCHMARK(BM_EngineStep_StdMinstd);
BENCHMARK(BM_UInt64_OXRandom);
BENCHMARK(BM_UInt64_StdUniformInt);
BENCHMARK(BM_IntegerBetween_OXRandom)->DenseRange(0, 2);
BENCHMARK(BM_IntegerBetween_StdUniformInt)->DenseRange(0, 2);
BENCHMARK(BM_Double_OXRandom);
BENCHMARK(BM_Double_StdUniformReal);

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const struct {
        const char* label;
        const char* ours;
        const char* theirs;
        double goal;
    } pairs[] = {
        {"engine step vs std::minstd_rand", "BM_EngineStep_OXRandom", "BM_EngineStep_StdMinstd", 1.2},
        {"randomUInt64 vs uniform_int_distribution<uint64_t>", "BM_UInt64_OXRandom", "BM_UInt64_StdUniformInt", 1.5},
        {"randomIntegerBetweenMin 1..6 vs uniform_int_distribution", "BM_IntegerBetween_OXRandom/0",
         "BM_IntegerBetween_StdUniformInt/0", 1.5},
        {"randomIntegerBetweenMin -500..499 vs uniform_int_distribution", "BM_IntegerBetween_OXRandom/1",
         "BM_IntegerBetween_StdUniformInt/1", 1.5},
        {"randomIntegerBetweenMin full int32 vs uniform_int_distribution", "BM_IntegerBetween_OXRandom/2",
         "BM_IntegerBetween_StdUniformInt/2", 1.5},
        {"randomDouble vs uniform_real_distribution", "BM_Double_OXRandom", "BM_Double_StdUniformReal", 0},
    };
    std::printf("\nours / standard library (time per call; goal in brackets)\n");
    for (const auto& p : pairs) {
        const auto ours = reporter.times.find(p.ours), theirs = reporter.times.find(p.theirs);
        if (ours == reporter.times.end() || theirs == reporter.times.end()) continue;
        const double ratio = ours->second / theirs->second;
        if (p.goal > 0)
            std::printf("  %-64s %5.2fx  [<= %.1fx]\n", p.label, ratio, p.goal);
        else
            std::printf("  %-64s %5.2fx\n", p.label, ratio);
    }
    return 0;
}
