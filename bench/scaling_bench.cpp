#include "scaling_bench.hpp"

#include "generated_problem.hpp"
#include "measure.hpp"

#include <zkt/verification/trajectory.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace zkt::bench {
namespace {

void scaling(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const auto T = static_cast<std::uint64_t>(state.range(1));
    const GeneratedShape shape = scaling_shape(n, T);
    const problem::ResolvedProblem problem = resolve_generated(generate_declaration(shape));
    const verification::TrajectoryWitness candidate = generate_candidate(problem);
    verification::VerificationOptions options;
    options.absolute_tolerance = 1e-8;
    options.relative_tolerance = 1e-8;

    // One untimed call to check that the run completes and to count what it records.
    const verification::TrajectoryVerification first = verification::verify_trajectory(problem, candidate, options);
    if (first.stop_reason != verification::StopReason::none || first.residuals.empty()) {
        const std::string message =
            first.diagnostics.empty() ? std::string("no residuals") : first.diagnostics.back().message;
        state.SkipWithError(message.c_str());
        return;
    }
    const auto residuals = static_cast<double>(first.residuals.size());

    timed_loop(state, [&] { return verification::verify_trajectory(problem, candidate, options); });
    state.counters["residuals"] = residuals;
    state.counters["ns_per_residual"] = state.counters["ns_per_call"].value / residuals;
}

}  // namespace

void register_scaling_benchmarks() {
    with_minimum(benchmark::RegisterBenchmark("scaling", scaling))
        ->ArgsProduct({{1, 8, 64}, {10, 100, 1000, 10000}})
        ->ArgNames({"n", "T"})
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace zkt::bench
