#include "fixture_bench.hpp"

#include "fixture_baselines.hpp"
#include "measure.hpp"

#include <driver/fixture.hpp>

#include <zkt/verification/trajectory.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string>

namespace zkt::bench {
namespace {

constexpr std::array<const char*, 2> labels = {"valid", "violating"};

struct FixtureSetup {
    problem::ResolvedProblem problem;
    std::array<verification::TrajectoryWitness, 2> candidates;
    KernelProblem kernel;
    std::array<RecordTable, 2> records;
    verification::VerificationOptions options;
};

KernelOutput kernel_output(const KernelProblem& problem) {
    KernelOutput out;
    out.residuals.resize(kernel_residual_count(problem));
    return out;
}

FixtureSetup make_setup() {
    FixtureSetup setup;
    setup.problem = driver::resolve_fixture();
    setup.candidates[0] = driver::build_candidate(setup.problem);
    setup.candidates[1] = setup.candidates[0];
    setup.candidates[1].controls[1][0] = 1.25;  // the violating candidate
    setup.options.absolute_tolerance = 1e-8;
    setup.options.relative_tolerance = 1e-8;
    setup.kernel = kernel_problem(setup.problem);
    for (std::size_t label = 0; label < labels.size(); ++label) {
        RecordTable& table = setup.records[label];
        table.names.assign(fixture_residual_names.begin(), fixture_residual_names.end());
        table.values = kernel_output(setup.kernel);
        numeric_kernel(setup.kernel, setup.candidates[label], setup.options.absolute_tolerance,
                       setup.options.relative_tolerance, table.values);
    }
    return setup;
}

const FixtureSetup& setup() {
    static const FixtureSetup instance = make_setup();
    return instance;
}

void verify(benchmark::State& state, std::size_t label) {
    const FixtureSetup& s = setup();
    const auto call = [&] { return verification::verify_trajectory(s.problem, s.candidates[label], s.options); };
    timed_loop(state, call);
    count_allocations(state, call);
}

void record(benchmark::State& state, std::size_t label) {
    const FixtureSetup& s = setup();
    const std::string& identity = problem::identity(s.problem);
    const auto call = [&] { return build_record(identity, s.candidates[label], s.options, s.records[label]); };
    timed_loop(state, call);
    count_allocations(state, call);
}

void kernel(benchmark::State& state, std::size_t label) {
    const FixtureSetup& s = setup();
    KernelOutput out = kernel_output(s.kernel);
    const auto call = [&] {
        numeric_kernel(s.kernel, s.candidates[label], s.options.absolute_tolerance, s.options.relative_tolerance, out);
        return out.count;
    };
    timed_loop(state, call);
    count_allocations(state, call);
}

// The three side by side: short bursts of each in turn (the order rotating), the fastest burst
// of each kept. On a shared machine a busy spell then slows all three alike, so their ratios
// hold steadier than those of separate benchmarks.
void paired(benchmark::State& state, std::size_t label) {
    const FixtureSetup& s = setup();
    const std::string& identity = problem::identity(s.problem);
    KernelOutput out = kernel_output(s.kernel);
    constexpr int burst = 1000;
    constexpr int rounds = 600;
    const auto time_burst = [&](int kind) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < burst; ++i) {
            if (kind == 0) {
                auto result = verification::verify_trajectory(s.problem, s.candidates[label], s.options);
                benchmark::DoNotOptimize(result);
            } else if (kind == 1) {
                auto result = build_record(identity, s.candidates[label], s.options, s.records[label]);
                benchmark::DoNotOptimize(result);
            } else {
                numeric_kernel(s.kernel, s.candidates[label], s.options.absolute_tolerance,
                               s.options.relative_tolerance, out);
                benchmark::DoNotOptimize(out.count);
            }
            benchmark::ClobberMemory();
        }
        const auto stop = std::chrono::steady_clock::now();
        return std::chrono::duration<double, std::nano>(stop - start).count() / burst;
    };
    std::array<double, 3> best = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::infinity()};
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                const int kind = (round + k) % 3;
                best[kind] = std::min(best[kind], time_burst(kind));
            }
        }
    }
    state.counters["verify_ns"] = best[0];
    state.counters["record_ns"] = best[1];
    state.counters["kernel_ns"] = best[2];
    state.counters["verify_over_record"] = best[0] / best[1];
    state.counters["verify_over_kernel"] = best[0] / best[2];
}

}  // namespace

void register_fixture_benchmarks() {
    for (std::size_t label = 0; label < labels.size(); ++label) {
        const std::string suffix = labels[label];
        with_minimum(benchmark::RegisterBenchmark(("fixture/verify/" + suffix).c_str(), verify, label));
        with_minimum(benchmark::RegisterBenchmark(("fixture/record/" + suffix).c_str(), record, label));
        with_minimum(benchmark::RegisterBenchmark(("fixture/kernel/" + suffix).c_str(), kernel, label));
        benchmark::RegisterBenchmark(("fixture/paired/" + suffix).c_str(), paired, label)
            ->Iterations(1)
            ->Repetitions(1);  // it takes its own minima
    }
}

bool check_fixture_agreement(std::FILE* out) {
    const FixtureSetup& s = setup();
    bool agree = true;
    for (std::size_t label = 0; label < labels.size(); ++label) {
        const verification::TrajectoryVerification verified =
            verification::verify_trajectory(s.problem, s.candidates[label], s.options);
        const verification::TrajectoryVerification built =
            build_record(problem::identity(s.problem), s.candidates[label], s.options, s.records[label]);
        KernelOutput computed = kernel_output(s.kernel);
        numeric_kernel(s.kernel, s.candidates[label], s.options.absolute_tolerance, s.options.relative_tolerance,
                       computed);
        const std::string record_difference = compare_results(verified, built);
        const std::string kernel_difference = compare_with_kernel(verified, computed);
        const bool ok = record_difference.empty() && kernel_difference.empty() && verified.residuals.size() == 10;
        std::fprintf(out, "agreement %-9s verifier/record: %s, verifier/kernel: %s, residuals: %zu\n", labels[label],
                     record_difference.empty() ? "equal" : ("differ at " + record_difference).c_str(),
                     kernel_difference.empty() ? "equal" : ("differ at " + kernel_difference).c_str(),
                     verified.residuals.size());
        agree = agree && ok;
    }
    return agree;
}

}  // namespace zkt::bench
