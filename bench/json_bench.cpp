// JSON reading at three sizes beside nlohmann's own parser building its
// document (the baseline a user would pick), for the two shapes the service
// reads: an array of small objects and a localization document (an object of
// one small object per language). The growth table shows the cost per element
// staying flat from 1k to 100k elements. "Callback" is nlohmann's parser with a
// depth callback, which rescans each parent container on every close: the
// quadratic way depth used to be limited, kept as a reference.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/RatioReporter.h"
#include "platform/json/JSONSerialization.h"

namespace {

std::string entry(int i) {
    return R"({"title":"Title )" + std::to_string(i) + R"(","subtitle":"A subtitle","body":"The body of entry )" +
           std::to_string(i) + R"(, long enough to be a sentence."})";
}

// [{…}, {…}, …] or {"l0": {…}, "l1": {…}, …}
std::string document(int n, bool keyed) {
    std::string text(1, keyed ? '{' : '[');
    for (int i = 0; i < n; ++i) {
        if (i) text += ',';
        if (keyed) text += "\"l" + std::to_string(i) + "\":";
        text += entry(i);
    }
    return text + (keyed ? '}' : ']');
}

template <bool Keyed>
void OX_JSONObjectWithData(benchmark::State& state) {
    const std::string text = document(static_cast<int>(state.range(0)), Keyed);
    for (auto _ : state) benchmark::DoNotOptimize(ox::JSONSerialization::JSONObjectWithData(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool Keyed>
void nlohmann_parse(benchmark::State& state) {
    const std::string text = document(static_cast<int>(state.range(0)), Keyed);
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text.begin(), text.end()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void nlohmann_callback(benchmark::State& state) {
    const std::string text = document(static_cast<int>(state.range(0)), false);
    auto withinDepth = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth < 512; };
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text.begin(), text.end(), withinDepth));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(OX_JSONObjectWithData<false>)->Name("OX_JSON_Array")->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(nlohmann_parse<false>)->Name("nlohmann_Array")->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(OX_JSONObjectWithData<true>)->Name("OX_JSON_Localization")->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(nlohmann_parse<true>)->Name("nlohmann_Localization")->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(nlohmann_callback)->Name("Callback_Array")->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"OX_JSON_Array", "nlohmann_Array"},
                                     {"OX_JSON_Localization", "nlohmann_Localization"},
                                     {"Callback_Array", "nlohmann_Array"}},
                                    true);
}
