// User defaults: a run of small writes, each written to the file atomically,
// against the same writes done by hand with libplist and rename (no lock, no
// change check); and a read of a cached key against an unordered_map lookup
// under a shared lock.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <plist/plist.h>

#include "bench/RatioReporter.h"
#include "platform/storage/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWrites = 10000;
constexpr int kKeys = 100;

struct Scratch {
    fs::path dir;
    Scratch() {
        std::string t = (fs::temp_directory_path() / "ox-defaults-bench-XXXXXX").string();
        dir = ::mkdtemp(t.data());
    }
    ~Scratch() { fs::remove_all(dir); }
};

const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kKeys; ++i) out.push_back("OXSettingKey" + std::to_string(i));
        return out;
    }();
    return k;
}

void UserDefaults_Set(benchmark::State& state) {
    Scratch scratch;
    for (auto _ : state) {
        ox::UserDefaults defaults(scratch.dir / "app.plist");
        for (int i = 0; i < kWrites; ++i) {
            if (!defaults.setObject(ox::Value(i), keys()[static_cast<std::size_t>(i % kKeys)])) std::abort();
        }
    }
}

void Libplist_RenameSet(benchmark::State& state) {
    Scratch scratch;
    fs::path file = scratch.dir / "app.plist", temp = scratch.dir / "app.plist.tmp";
    for (auto _ : state) {
        plist_t dict = plist_new_dict();
        for (int i = 0; i < kWrites; ++i) {
            plist_dict_set_item(dict, keys()[static_cast<std::size_t>(i % kKeys)].c_str(),
                                plist_new_uint(static_cast<std::uint64_t>(i)));
            char* bytes = nullptr;
            std::uint32_t length = 0;
            plist_to_bin(dict, &bytes, &length);
            int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, bytes, length) != static_cast<ssize_t>(length) || ::close(fd) != 0 ||
                ::rename(temp.c_str(), file.c_str()) != 0) {
                std::abort();
            }
            plist_to_bin_free(bytes);
        }
        plist_free(dict);
    }
}

void UserDefaults_CachedRead(benchmark::State& state) {
    Scratch scratch;
    ox::UserDefaults defaults(scratch.dir / "app.plist");
    for (int i = 0; i < kKeys; ++i) defaults.setObject(ox::Value(i), keys()[static_cast<std::size_t>(i)]);
    std::size_t i = 0;
    for (auto _ : state) {
        auto v = defaults.objectForKey(keys()[i++ % kKeys]);
        benchmark::DoNotOptimize(v);
    }
}

void UnorderedMap_SharedLockRead(benchmark::State& state) {
    std::unordered_map<std::string, ox::Value> map;
    std::shared_mutex mutex;
    for (int i = 0; i < kKeys; ++i) map.emplace(keys()[static_cast<std::size_t>(i)], ox::Value(i));
    std::size_t i = 0;
    for (auto _ : state) {
        std::optional<ox::Value> v;
        {
            std::shared_lock lock(mutex);
            if (auto it = map.find(keys()[i++ % kKeys]); it != map.end()) v = it->second;
        }
        benchmark::DoNotOptimize(v);
    }
}

BENCHMARK(UserDefaults_Set)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Libplist_RenameSet)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(UserDefaults_CachedRead);
BENCHMARK(UnorderedMap_SharedLockRead);

}  // namespace

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"UserDefaults_Set", "Libplist_RenameSet"},
                                     {"UserDefaults_CachedRead", "UnorderedMap_SharedLockRead"}});
}
