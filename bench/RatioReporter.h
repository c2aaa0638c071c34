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
            units_[r.run_name.str()] = benchmark::GetTimeUnitString(r.time_unit);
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

    // Per benchmark: the unit of its figures ("ns", "ms", …).
    const std::map<std::string, std::string>& units() const { return units_; }

private:
    std::map<std::string, std::string> units_;
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

// For benchmarks run at several sizes (the first all-digit part of the name is
// the size): each family's time at every size and, from one size to the next,
// the growth of the time beside the growth of the size. Linear work grows alike.
inline void printGrowth(const std::map<std::string, double>& figures,
                        const std::map<std::string, std::string>& units) {
    std::map<std::string, std::map<long long, double>> families;
    std::map<std::string, std::string> unitOf;
    for (const auto& [name, t] : figures) {
        std::string family, part;
        long long size = -1;
        for (std::size_t start = 0; start <= name.size();) {
            std::size_t end = std::min(name.find('/', start), name.size());
            part = name.substr(start, end - start);
            const bool digits = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
            if (digits && size < 0) {
                size = std::stoll(part);
                part = "N";
            }
            family += (family.empty() ? "" : "/") + part;
            start = end + 1;
        }
        if (size >= 0) families[family][size] = t;
        if (size >= 0 && units.count(name)) unitOf[family] = units.at(name);
    }
    for (const auto& [family, sizes] : families) {
        if (sizes.size() < 2) continue;
        std::printf("\n%s\n", family.c_str());
        const std::pair<const long long, double>* previous = nullptr;
        for (const auto& entry : sizes) {
            std::printf("  N = %-10lld %14.4g %s", entry.first, entry.second, unitOf[family].c_str());
            if (previous && previous->second > 0)
                std::printf("   x%.1f size: x%.2f time", static_cast<double>(entry.first) / previous->first,
                            entry.second / previous->second);
            std::printf("\n");
            previous = &entry;
        }
    }
}

inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                         bool growth = false) {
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
    if (growth) printGrowth(figures, reporter.units());
    benchmark::Shutdown();
    return 0;
}

}  // namespace ox::bench
