#pragma once

// Prints Google Benchmark's usual table, then one line per pair measured in the same run: for every
// benchmark named "<case>/<baseline><rest>" that has a partner "<case>/<measured><rest>",
// "<case><rest>: <measured>/<baseline> = ratio" of their CPU times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace nxr::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string baseline, std::string measured)
        : baseline_("/" + std::move(baseline)), measured_("/" + std::move(measured)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }

    void printRatios() const {
        for (const auto& [name, time] : times_) {
            const std::string::size_type at = name.find(baseline_);
            if (at == std::string::npos || time <= 0) {
                continue;
            }
            const std::string rest = name.substr(at + baseline_.size()); // arguments, _mean and the like
            if (endsWith(rest, "_stddev") || endsWith(rest, "_cv")) {
                continue;
            }
            const auto partner = times_.find(name.substr(0, at) + measured_ + rest);
            if (partner != times_.end()) {
                std::printf("%s%s: %s/%s = %.2f\n", name.substr(0, at).c_str(), rest.c_str(),
                            measured_.c_str() + 1, baseline_.c_str() + 1, partner->second / time);
            }
        }
    }

    // Runs the benchmarks of the command line and prints the ratios; the body of main.
    static int runAll(int argc, char** argv, const char* baseline, const char* measured) {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        RatioReporter reporter(baseline, measured);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.printRatios();
        benchmark::Shutdown();
        return 0;
    }

private:
    static bool endsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    std::string baseline_;
    std::string measured_;
    std::map<std::string, double> times_;
};

} // namespace nxr::bench
