// zkt_bench: the Google Benchmark suite. Takes the usual --benchmark_* flags; after the runs
// it prints a summary of the ratios against their targets. Exits 1 when the fixture
// baselines disagree with the verifier, 0 otherwise (a missed target is reported, not failed).

#include "fixture_bench.hpp"
#include "formats_bench.hpp"
#include "membership_bench.hpp"
#include "resolution_bench.hpp"
#include "scaling_bench.hpp"
#include "summary.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 2;
        }
        zkt::bench::register_fixture_benchmarks();
        zkt::bench::register_scaling_benchmarks();
        zkt::bench::register_resolution_benchmarks();
        zkt::bench::register_membership_benchmarks();
#ifdef ZKT_BENCH_FORMATS
        zkt::bench::register_formats_benchmarks();
#endif

        if (!zkt::bench::check_fixture_agreement(stdout)) {
            std::fprintf(stderr, "the fixture baselines disagree with the verifier\n");
            return 1;
        }
        std::fflush(stdout);

        zkt::bench::SummaryReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_summary(stdout);
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
