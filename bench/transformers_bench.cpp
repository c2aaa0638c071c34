// The JSON array transformer with the UUID transformer inside, over 100,000
// UUID texts, against the loop a user would write instead: the same UUID
// parser over the same array's texts, collecting the identifiers.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/RatioReporter.h"
#include "kit/transformers/ValueTransformer+OX.h"

namespace {

// Builds the input on the first call and hands every benchmark the same 100,000-element array, so
// building it is never timed.
const ox::Value& uuidTexts() {
    static const ox::Value texts = [] {
        ox::Array a;
        a.reserve(100'000);
        for (std::size_t i = 0; i < 100'000; ++i) {
            std::string text = ox::UUID().string();
            // Every odd index is lowered: any 'A' to 'F' becomes 'a' to 'f' (for example 'B'
            // becomes 'b'), so the input mixes both cases of hex digit while other characters stay
            // unchanged.
            if (i % 2) {
                for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
            }
            a.emplace_back(std::move(text));
        }
        return ox::Value(std::move(a));
    }();
    return texts;
}

void ox_JSONArrayTransformerWithTransformer_UUID100k(benchmark::State& state) {
    // The transformer is made once, outside the timed loop, so each iteration measures only the
    // transformation.
    const auto transformer = ox::ox_JSONArrayTransformerWithTransformer(ox::ox_UUIDValueTransformer());
    const ox::Value& texts = uuidTexts();
    for (auto _ : state) {
        auto uuids = transformer->transformedValue(&texts);
        // Passing the result's data to DoNotOptimize keeps the compiler from discarding the
        // transformation.
        benchmark::DoNotOptimize(uuids->array()->data());
    }
    // 100,000 texts per iteration, so the items-per-second figure is per UUID.
    state.SetItemsProcessed(state.iterations() * 100'000);
}

void loop_UUIDParse_UUID100k(benchmark::State& state) {
    const ox::Array& texts = *uuidTexts().array();
    for (auto _ : state) {
        std::vector<ox::UUID> uuids;
        uuids.reserve(texts.size());
        for (const ox::Value& text : texts) {
            const std::string* s = text.string();
            // A non-string element or an unparsable text yields nothing and is skipped, not
            // collected.
            auto uuid = s ? ox::UUID::parse(*s) : std::nullopt;
            if (uuid) uuids.push_back(*uuid);
        }
        benchmark::DoNotOptimize(uuids.data());
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
}

}  // namespace

BENCHMARK(ox_JSONArrayTransformerWithTransformer_UUID100k)->Unit(benchmark::kMillisecond);
BENCHMARK(loop_UUIDParse_UUID100k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Each pair names the kit benchmark first and its hand-written baseline second.
    return ox::bench::runWithRatios(argc, argv,
                                    {{"ox_JSONArrayTransformerWithTransformer_UUID100k", "loop_UUIDParse_UUID100k"}});
}
