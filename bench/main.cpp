// zkt_bench: the Google Benchmark suite. Takes the usual --benchmark_* flags; after the runs
// it prints a summary of the ratios against their targets. Exits 1 when the fixture
// baselines disagree with the verifier, 0 otherwise (a missed target is reported, not failed).
//
// Three flags of its own:
//   --export_scaling=DIR  writes the scaling problems for the numpy peer into DIR and exits;
//   --peer_figures=FILE   the numpy peer's figures, to set beside the library's in the summary;
//   --column_kernel=avx2  the verifier's vector kernels at most AVX2 (or "portable"), where the
//                         processor has wider ones, to measure the targets set for AVX2.

#include "fixture_bench.hpp"
#include "formats_bench.hpp"
#include "membership_bench.hpp"
#include "resolution_bench.hpp"
#include "scaling_bench.hpp"
#include "stage_cost_bench.hpp"
#include "summary.hpp"

#include <zkt/verification/detail/column_rows.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Takes --NAME=VALUE out of the arguments, so that the benchmark library does not see it.
std::optional<std::string> take_flag(int& argc, char** argv, std::string_view name) {
    const std::string prefix = "--" + std::string(name) + "=";
    std::optional<std::string> value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(prefix)) {
            value = std::string(argument.substr(prefix.size()));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::optional<std::string> export_directory = take_flag(argc, argv, "export_scaling");
        const std::optional<std::string> peer_figures = take_flag(argc, argv, "peer_figures");
        if (const std::optional<std::string> kernel = take_flag(argc, argv, "column_kernel")) {
            using zkt::verification::guarded::ColumnKernel;
            if (*kernel != "avx2" && *kernel != "portable") {
                std::fprintf(stderr, "--column_kernel takes avx2 or portable\n");
                return 2;
            }
            const ColumnKernel chosen = zkt::verification::guarded::choose_column_kernel(
                *kernel == "avx2" ? ColumnKernel::avx2 : ColumnKernel::portable);
            std::printf("column kernel: %s\n", chosen == ColumnKernel::avx2 ? "avx2" : "portable");
        }
        if (export_directory) {
            zkt::bench::export_scaling_problems(*export_directory);
            return 0;
        }
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 2;
        }
        zkt::bench::register_fixture_benchmarks();
        zkt::bench::register_scaling_benchmarks();
        zkt::bench::register_resolution_benchmarks();
        zkt::bench::register_membership_benchmarks();
        zkt::bench::register_stage_cost_benchmarks();
#ifdef ZKT_BENCH_FORMATS
        zkt::bench::register_formats_benchmarks();
#endif

        if (!zkt::bench::check_fixture_agreement(stdout)) {
            std::fprintf(stderr, "the fixture baselines disagree with the verifier\n");
            return 1;
        }
        std::fflush(stdout);

        zkt::bench::SummaryReporter reporter;
        if (peer_figures) {
            reporter.read_peer_figures(*peer_figures);
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.print_summary(stdout);
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
