#include "scaling_bench.hpp"

#include "generated_problem.hpp"
#include "measure.hpp"

#include <zkt/verification/trajectory.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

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

constexpr std::array<std::uint64_t, 4> horizons = {10, 100, 1000, 10000};

// All four horizons of one n side by side: in each round every horizon runs for about 20 ms
// (at least one call), the order rotating, and the fastest per-call time of each is kept.
// A busy spell of the machine then falls on all horizons alike.
void paired(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    verification::VerificationOptions options;
    options.absolute_tolerance = 1e-8;
    options.relative_tolerance = 1e-8;
    struct Case {
        problem::ResolvedProblem problem;
        verification::TrajectoryWitness candidate;
        double residuals = 0;
        std::uint64_t calls = 1;
        double best_ns = std::numeric_limits<double>::infinity();
    };
    std::vector<Case> cases;
    for (const std::uint64_t T : horizons) {
        Case c;
        c.problem = resolve_generated(generate_declaration(scaling_shape(n, T)));
        c.candidate = generate_candidate(c.problem);
        const auto start = std::chrono::steady_clock::now();
        const auto first = verification::verify_trajectory(c.problem, c.candidate, options);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (first.stop_reason != verification::StopReason::none) {
            state.SkipWithError("a scaling verification stopped");
            return;
        }
        c.residuals = static_cast<double>(first.residuals.size());
        c.calls = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(20e6 / ns));
        cases.push_back(std::move(c));
    }
    constexpr std::size_t rounds = 8;
    for (auto _ : state) {
        for (std::size_t round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < cases.size(); ++k) {
                Case& c = cases[(round + k) % cases.size()];
                const auto start = std::chrono::steady_clock::now();
                for (std::uint64_t call = 0; call < c.calls; ++call) {
                    auto result = verification::verify_trajectory(c.problem, c.candidate, options);
                    benchmark::DoNotOptimize(result);
                }
                const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                c.best_ns = std::min(c.best_ns, ns / static_cast<double>(c.calls));
            }
        }
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        state.counters["ns_per_residual_T" + std::to_string(horizons[k])] = cases[k].best_ns / cases[k].residuals;
    }
}

}  // namespace

void register_scaling_benchmarks() {
    benchmark::RegisterBenchmark("scaling/paired", paired)
        ->Arg(1)
        ->Arg(8)
        ->Arg(64)
        ->ArgName("n")
        ->Iterations(1)
        ->Repetitions(1)  // it takes its own minima
        ->Unit(benchmark::kMillisecond);
    with_minimum(benchmark::RegisterBenchmark("scaling", scaling))
        ->ArgsProduct({{1, 8, 64}, {10, 100, 1000, 10000}})
        ->ArgNames({"n", "T"})
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace zkt::bench
