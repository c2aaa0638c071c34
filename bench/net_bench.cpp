// Downloads a 50 MB body from a loopback server to a file with URLSession and
// with the curl command-line tool (the baseline), alternately, and reports the
// median time of each, their ratio, and how much the process's peak resident
// memory grew during the URLSession downloads (the body must stream to disk).
//
//   net_bench [runs]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>
#include <algorithm>

#include "platform/net/URLSession.h"
#include "testing/LoopbackServer.h"
#include "testing/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kSize = 50ull << 20;

long statusKB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// Lets the peak figure start again from the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    ox::testing::LoopbackServer server;
    server.serveGenerated("/video.mp4", {.size = kSize, .contentType = "video/mp4", .chunkSize = 256 * 1024});
    ox::testing::TempDir dir;
    const std::string url = server.url("/video.mp4");
    const std::string curlOut = (dir.path() / "curl.out").string();
    const std::string curlCommand = "curl -s -o '" + curlOut + "' '" + url + "'";

    auto session = ox::URLSession::sessionWithConfiguration(ox::URLSessionConfiguration::ephemeral());
    auto ours = [&]() -> double {
        std::promise<std::uintmax_t> done;
        auto start = Clock::now();
        session->downloadTask(ox::URL(url), [&](std::optional<ox::URL> location, ox::HTTPURLResponseRef, ox::ErrorRef error) {
            if (error) std::fprintf(stderr, "download failed: %s\n", error->description().c_str());
            done.set_value(location ? std::filesystem::file_size(location->filePath()) : 0);
        })->resume();
        std::uintmax_t size = done.get_future().get();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (size != kSize) std::fprintf(stderr, "wrong size %ju\n", size), std::exit(1);
        return seconds;
    };
    auto baseline = [&]() -> double {
        auto start = Clock::now();
        if (std::system(curlCommand.c_str()) != 0) std::fprintf(stderr, "curl failed\n"), std::exit(1);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (std::filesystem::file_size(curlOut) != kSize) std::fprintf(stderr, "curl: wrong size\n"), std::exit(1);
        return seconds;
    };

    ours();  // warm-up: threads, connection, page cache
    baseline();
    session->delegateQueue()->sync([] {});
    resetPeak();
    long rssBefore = statusKB("VmRSS:");
    std::vector<double> oursTimes, curlTimes;
    for (int i = 0; i < runs; ++i) {
        oursTimes.push_back(ours());
        curlTimes.push_back(baseline());
    }
    long peak = statusKB("VmHWM:");
    double o = median(oursTimes), c = median(curlTimes);
    double mb = static_cast<double>(kSize) / (1 << 20);
    std::printf("download 50 MiB to file, median of %d runs\n", runs);
    std::printf("  URLSession      %7.1f ms  %7.0f MiB/s\n", o * 1e3, mb / o);
    std::printf("  curl -o (tool)  %7.1f ms  %7.0f MiB/s  (includes starting the process)\n", c * 1e3, mb / c);
    std::printf("  time ratio URLSession / curl: %.2f\n", o / c);
    std::printf("  peak resident growth during downloads: %ld KiB (before %ld KiB, peak %ld KiB)\n", peak - rssBefore,
                rssBefore, peak);
    return 0;
}
