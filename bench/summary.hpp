#pragma once

// A console reporter that also keeps every run's counters, and the summary of ratios and
// targets printed after the suite.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zkt::bench {

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints the ratios of the figures this run measured against their targets; returns
    // whether every target that could be evaluated holds.
    bool print_summary(std::FILE* out) const;

private:
    // Counter value of a benchmark, or NaN when the benchmark did not run.
    double figure(const std::string& benchmark, const std::string& counter) const;

    std::map<std::string, std::map<std::string, double>> figures_;
    std::set<std::string> aggregated_;
};

}  // namespace zkt::bench
