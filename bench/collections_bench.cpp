// ox_map / ox_filter against the loop a user would write by hand, and a walk
// of a compound view against a walk of one concatenated vector.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/RatioReporter.h"
#include "kit/collections/OXCompoundRandomAccessCollection.h"
#include "kit/collections/OXFunctional.h"

namespace {

// Built once, on the first call, into a function-local static: 1,000,000 values i * 7 % 1000, so
// each lies in 0..999 and, since 7 and 1000 share no factor, every run of 1000 consecutive entries
// holds each of 0..999 exactly once.
const std::vector<std::int64_t>& million() {
    static const std::vector<std::int64_t> xs = [] {
        std::vector<std::int64_t> v(1'000'000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int64_t>(i * 7 % 1000);
        return v;
    }();
    return xs;
}

void ox_map_Million(benchmark::State& state) {
    for (auto _ : state) {
        auto out = ox::ox_map(million(), [](std::int64_t x) { return x * 3 + 1; });
        benchmark::DoNotOptimize(out.data());
    }
}
void loop_map_Million(benchmark::State& state) {
    for (auto _ : state) {
        const auto& xs = million();
        std::vector<std::int64_t> out;
        out.reserve(xs.size());
        for (std::int64_t x : xs) out.push_back(x * 3 + 1);
        benchmark::DoNotOptimize(out.data());
    }
}

void ox_filter_Million(benchmark::State& state) {
    for (auto _ : state) {
        auto out = ox::ox_filter(million(), [](std::int64_t x) { return x % 3 == 0; });
        benchmark::DoNotOptimize(out.data());
    }
}
void loop_filter_Million(benchmark::State& state) {
    for (auto _ : state) {
        const auto& xs = million();
        std::vector<std::int64_t> out;
        // Reserves for the whole input although only values divisible by 3 are kept: 334 of each
        // 1000, so 334,000 of the million.
        out.reserve(xs.size());
        for (std::int64_t x : xs)
            if (x % 3 == 0) out.push_back(x);
        benchmark::DoNotOptimize(out.data());
    }
}

constexpr int kArrays = 10;
constexpr int kPerArray = 10'000;

// Ten Arrays of 10,000 integer Values each, numbered on across parts: part a holds a * 10000
// through a * 10000 + 9999, e.g. part 3 holds 30000..39999.
ox::Array tenArrays() {
    ox::Array collections;
    for (int a = 0; a < kArrays; ++a) {
        ox::Array part;
        part.reserve(kPerArray);
        for (int i = 0; i < kPerArray; ++i) part.emplace_back(a * kPerArray + i);
        collections.emplace_back(std::move(part));
    }
    return collections;
}

void compound_Walk(benchmark::State& state) {
    // The compound is made once outside the timed loop, so only the walk through ox_fastEnumerate
    // is measured.
    auto compound = ox::OXCompoundRandomAccessCollection::make(tenArrays());
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const ox::Value& v : ox::ox_fastEnumerate(compound)) sum += *v.intValue();
        benchmark::DoNotOptimize(sum);
    }
}
void vector_Walk(benchmark::State& state) {
    std::vector<ox::Value> all;
    // Copies every element of the ten parts into one flat vector before timing, giving the same
    // 100,000 values in the same order as the compound walk.
    for (const ox::Value& part : tenArrays())
        for (const ox::Value& v : *part.array()) all.push_back(v);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const ox::Value& v : all) sum += *v.intValue();
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

BENCHMARK(ox_map_Million);
BENCHMARK(loop_map_Million);
BENCHMARK(ox_filter_Million);
BENCHMARK(loop_filter_Million);
BENCHMARK(compound_Walk);
BENCHMARK(vector_Walk);

int main(int argc, char** argv) {
    // Each pair names a kit benchmark and the hand-written baseline it is measured against.
    return ox::bench::runWithRatios(argc, argv,
                                    {{"ox_map_Million", "loop_map_Million"},
                                     {"ox_filter_Million", "loop_filter_Million"},
                                     {"compound_Walk", "vector_Walk"}});
}
