// User defaults: a run of small writes, each written to the file atomically,
// against the same writes done by hand with libplist and rename, twice: bare
// (no lock, no change check), and with what the store needs to stay safe for a
// second process (an advisory lock around each write, the file's status
// compared with the one written last, re-read when another process replaced
// it). Neither flushes to disk. The three take turns in rounds of a few writes
// in one pass, so all three meet the same disk and processor load (a rename
// over a file costs far more while the shared disk is busy); each benchmark
// reports its own share of that pass (wall time). Also a read of a cached key
// against an unordered_map lookup under a shared lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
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
constexpr int kRound = 100;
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

const char* keyFor(int i) { return keys()[static_cast<std::size_t>(i % kKeys)].c_str(); }

// Each writer starts a run of kWrites (a store or dictionary as a fresh process
// would have it: the file of the previous run is read again), writes, and ends it.
struct OurWriter {
    Scratch scratch;
    std::optional<ox::UserDefaults> defaults;
    void start() { defaults.emplace(scratch.dir / "app.plist"); }
    void write(int i) {
        if (!defaults->setObject(ox::Value(i), keyFor(i))) std::abort();
    }
    void end() { defaults.reset(); }
};

plist_t readDictionary(const fs::path& file) {
    plist_t dict = nullptr;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::vector<char> bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
        if (::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
            plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &dict);
        }
        ::close(fd);
    }
    if (dict && plist_get_node_type(dict) == PLIST_DICT) return dict;
    if (dict) plist_free(dict);
    return plist_new_dict();
}

void writeAtomically(plist_t dict, const fs::path& temp, const fs::path& file, struct stat* written) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes, length) != static_cast<ssize_t>(length) ||
        (written && ::fstat(fd, written) != 0) || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        std::abort();
    }
    plist_to_bin_free(bytes);
}

struct BareWriter {
    Scratch scratch;
    fs::path file = scratch.dir / "app.plist", temp = scratch.dir / "app.plist.tmp";
    plist_t dict = nullptr;
    void start() { dict = readDictionary(file); }
    void write(int i) {
        plist_dict_set_item(dict, keyFor(i), plist_new_uint(static_cast<std::uint64_t>(i)));
        writeAtomically(dict, temp, file, nullptr);
    }
    void end() { plist_free(dict); }
};

// The status that tells whether another process replaced the file.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

struct LockedWriter {
    Scratch scratch;
    fs::path file = scratch.dir / "app.plist", temp = scratch.dir / "app.plist.tmp";
    int lockFd = ::open((scratch.dir / "app.plist.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    plist_t dict = nullptr;
    struct stat written {};
    ~LockedWriter() { ::close(lockFd); }
    void start() {
        dict = nullptr;
        written = {};
    }
    void write(int i) {
        if (::flock(lockFd, LOCK_EX) != 0) std::abort();
        struct stat now {};
        if (!dict || (::stat(file.c_str(), &now) == 0 && !sameFile(now, written))) {
            if (dict) plist_free(dict);
            dict = readDictionary(file);
        }
        plist_dict_set_item(dict, keyFor(i), plist_new_uint(static_cast<std::uint64_t>(i)));
        writeAtomically(dict, temp, file, &written);
        if (::flock(lockFd, LOCK_UN) != 0) std::abort();
    }
    void end() { plist_free(dict); }
};

constexpr int kRuns = 3;

// Seconds per run of kWrites for each way of writing, all from one pass in
// which the three take turns every kRound writes (which goes first rotates).
struct SetTimes {
    std::vector<double> ours, bare, locked;
};

const SetTimes& interleavedSetTimes() {
    static const SetTimes times = [] {
        using Clock = std::chrono::steady_clock;
        OurWriter ours;
        BareWriter bare;
        LockedWriter locked;
        SetTimes t;
        for (int run = 0; run < kRuns; ++run) {
            double spent[3] = {0, 0, 0};
            auto turn = [&](int first, auto&& work) {
                for (int k = 0; k < 3; ++k) {
                    int which = (first + k) % 3;
                    auto start = Clock::now();
                    if (which == 0) work(ours);
                    if (which == 1) work(bare);
                    if (which == 2) work(locked);
                    spent[which] += std::chrono::duration<double>(Clock::now() - start).count();
                }
            };
            turn(run, [](auto& writer) { writer.start(); });
            for (int from = 0, round = 0; from < kWrites; from += kRound, ++round) {
                turn(round, [&](auto& writer) {
                    for (int i = from; i < from + kRound; ++i) writer.write(i);
                });
            }
            turn(run, [](auto& writer) { writer.end(); });
            t.ours.push_back(spent[0]);
            t.bare.push_back(spent[1]);
            t.locked.push_back(spent[2]);
        }
        return t;
    }();
    return times;
}

void report(benchmark::State& state, const std::vector<double>& runs) {
    std::size_t n = 0;
    for (auto _ : state) state.SetIterationTime(runs[n++ % runs.size()]);
}

void UserDefaults_Set(benchmark::State& state) { report(state, interleavedSetTimes().ours); }
void Libplist_RenameSet(benchmark::State& state) { report(state, interleavedSetTimes().bare); }
void Libplist_LockedRenameSet(benchmark::State& state) { report(state, interleavedSetTimes().locked); }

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

BENCHMARK(UserDefaults_Set)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseManualTime();
BENCHMARK(Libplist_RenameSet)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseManualTime();
BENCHMARK(Libplist_LockedRenameSet)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseManualTime();
BENCHMARK(UserDefaults_CachedRead);
BENCHMARK(UnorderedMap_SharedLockRead);

}  // namespace

int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"UserDefaults_Set", "Libplist_RenameSet"},
                                     {"UserDefaults_Set", "Libplist_LockedRenameSet"},
                                     {"UserDefaults_CachedRead", "UnorderedMap_SharedLockRead"}});
}
