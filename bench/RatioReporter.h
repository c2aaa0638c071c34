#pragma once
// Prints each benchmark's figure beside its baseline as a ratio. A benchmark
// named "X/..." is compared with the baseline whose name is given in pairs:
//
//   int main(int argc, char** argv) {
//       return ox::bench::runWithRatios(argc, argv, {{"OXLogger_Delivered", "spdlog_Delivered"}});
//   }
//
// The ratio is ours / baseline of CPU time per iteration: below 1 is faster.
// Benchmarks that ask for real time (UseRealTime: work done on other threads)
// are compared on real time instead. With --benchmark_repetitions the ratio is
// of the medians, so one noisy repetition does not decide it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ox::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal: piped or logged output stays plain text.
    RatioReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const double t = r.run_name.time_type.empty() ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Iteration)
                samples_[r.run_name.str()].push_back(t);
            else if (r.aggregate_name == "median")
                medians_[r.run_name.str()] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Per benchmark: the library's median when repetitions were aggregated,
    // else the median of the repetitions seen.
    std::map<std::string, double> cpu() const {
        std::map<std::string, double> out = medians_;
        for (auto [name, v] : samples_) {
            if (out.count(name)) continue;
            std::sort(v.begin(), v.end());
            const std::size_t n = v.size();
            out[name] = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        }
        return out;
    }

private:
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-48s %-40s %s\n", "ours", "baseline", "ratio");
    const std::map<std::string, double> figures = reporter.cpu();
    for (const auto& [ours, base] : pairs) {
        // Match every run whose name starts with the given names and shares the argument suffix.
        for (const auto& [name, t] : figures) {
            if (name.rfind(ours, 0) != 0) continue;
            std::string suffix = name.substr(ours.size());
            auto it = figures.find(base + suffix);
            if (it == figures.end() || it->second <= 0) continue;
            std::printf("%-48s %-40s %.2fx\n", name.c_str(), it->first.c_str(), t / it->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace ox::bench
