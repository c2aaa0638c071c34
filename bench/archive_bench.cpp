// Keyed archives of N entries (an array of small dictionaries) at four sizes,
// each beside libplist doing the property-list part alone: reading the same
// archive bytes into a tree, and writing the same entries as a plain binary
// property list. The growth table shows the time growing with N, not faster.

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "bench/RatioReporter.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"

namespace {

const std::vector<std::string> kClasses = {"NSArray", "NSDictionary", "NSString", "NSNumber"};

ox::Value entries(std::int64_t n) {
    ox::Array items;
    for (std::int64_t i = 0; i < n; ++i)
        items.push_back(ox::Dictionary{{"id", i}, {"name", "entry " + std::to_string(i)}, {"score", i * 0.5}});
    return items;
}

void OX_ArchiveWrite(benchmark::State& state) {
    const ox::Value value = entries(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ox::KeyedArchiver::archivedDataWithRootObject(value, true, nullptr));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void libplist_Write(benchmark::State& state) {
    for (auto _ : state) {
        plist_t root = plist_new_array();
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            plist_t d = plist_new_dict();
            plist_dict_set_item(d, "id", plist_new_uint(static_cast<std::uint64_t>(i)));
            plist_dict_set_item(d, "name", plist_new_string(("entry " + std::to_string(i)).c_str()));
            plist_dict_set_item(d, "score", plist_new_real(static_cast<double>(i) * 0.5));
            plist_array_append_item(root, d);
        }
        char* bin = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root, &bin, &length);
        benchmark::DoNotOptimize(bin);
        plist_to_bin_free(bin);
        plist_free(root);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void OX_ArchiveRead(benchmark::State& state) {
    const ox::Bytes data = *ox::KeyedArchiver::archivedDataWithRootObject(entries(state.range(0)), true, nullptr);
    for (auto _ : state) {
        ox::ErrorRef error;
        auto value = ox::KeyedUnarchiver::unarchivedObjectOfClasses(kClasses, data, &error);
        if (!value) state.SkipWithError("the archive did not read back");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void libplist_Read(benchmark::State& state) {
    const ox::Bytes data = *ox::KeyedArchiver::archivedDataWithRootObject(entries(state.range(0)), true, nullptr);
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// 300k shows the growth once the working set is well past the caches, where
// 10k -> 100k also pays for leaving them; libplist's writer is too slow there.
BENCHMARK(OX_ArchiveWrite)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(300000);
BENCHMARK(libplist_Write)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(OX_ArchiveRead)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(300000);
BENCHMARK(libplist_Read)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(300000);

}  // namespace

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"OX_ArchiveWrite", "libplist_Write"}, {"OX_ArchiveRead", "libplist_Read"}}, true);
}
