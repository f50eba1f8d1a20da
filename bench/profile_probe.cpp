// zkt_profile_probe: runs one measured call a given number of times, for instruction counts
// under callgrind, whose counts do not depend on the machine's load:
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*zkt_probe_calls*'
//            build/bench/bench/zkt_profile_probe KIND CALLS [n T]
//
// KIND is fixture-into, fixture-verify, fixture-table or fixture-plain (the valid candidate), or
// scaling-into, scaling-table or scaling-plain with n and T (the table kinds take the candidate
// as arrays); a KIND ending in "-portable" keeps row blocks on the portable
// path, one ending in "-avx2" keeps the vector kernels at AVX2. Instructions per call are the
// collected total over CALLS (the
// first call, which fills the reused result, runs before collection starts).

#include "fixture_baselines.hpp"
#include "generated_problem.hpp"
#include "plain_verifier.hpp"

#include <fixture/builtin_problem.hpp>

#include <zkt/verification/detail/column_rows.hpp>
#include <zkt/verification/detail/wide_rows.hpp>
#include <zkt/verification/trajectory.hpp>
#include <zkt/verification/trajectory_table.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace zkt;

struct Probe {
    problem::ResolvedProblem problem;
    verification::TrajectoryWitness candidate;
    verification::VerificationOptions options;
    verification::TrajectoryVerification reused;
    std::vector<double> states;
    std::vector<double> controls;
    verification::CandidateArrays arrays;
    verification::TrajectoryTable table;
    std::optional<bench::PlainVerifier> plain;
    bench::PlainResult plain_result;
    bench::KernelProblem kernel;
    bench::KernelOutput kernel_out;
};

volatile std::size_t sink = 0;

void call(std::string_view kind, Probe& p) {
    if (kind == "fixture-into" || kind == "scaling-into") {
        verification::verify_trajectory_into(p.reused, p.problem, p.candidate, p.options);
        sink = sink + p.reused.residuals.size();
    } else if (kind == "fixture-table" || kind == "scaling-table") {
        verification::verify_to_table(p.table, p.problem, p.arrays, p.options);
        sink = sink + p.table.residuals.size();
    } else if (kind == "fixture-verify") {
        sink = sink + verification::verify_trajectory(p.problem, p.candidate, p.options).residuals.size();
    } else if (kind == "fixture-plain") {
        p.plain->verify(p.candidate, p.options, p.plain_result);
        sink = sink + p.plain_result.count;
    } else {
        bench::numeric_kernel(p.kernel, p.candidate, p.options.absolute_tolerance, p.options.relative_tolerance,
                              p.kernel_out);
        sink = sink + p.kernel_out.count;
    }
}

// The collected region: its name is what callgrind's --toggle-collect matches.
[[gnu::noinline]] void zkt_probe_calls(std::string_view kind, Probe& probe, long calls) {
    for (long i = 0; i < calls; ++i) {
        call(kind, probe);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 3) {
            std::fprintf(stderr, "usage: zkt_profile_probe KIND CALLS [n T]\n");
            return 2;
        }
        std::string_view kind = argv[1];
        if (kind.ends_with("-portable")) {
            kind.remove_suffix(std::string_view("-portable").size());
            verification::guarded::force_portable_rows(true);
        } else if (kind.ends_with("-avx2")) {
            kind.remove_suffix(std::string_view("-avx2").size());
            verification::guarded::choose_column_kernel(verification::guarded::ColumnKernel::avx2);
        }
        const long calls = std::atol(argv[2]);
        Probe probe;
        probe.options.absolute_tolerance = 1e-8;
        probe.options.relative_tolerance = 1e-8;
        if (kind.starts_with("fixture")) {
            probe.problem = fixture::resolve_fixture();
            probe.candidate = fixture::build_candidate(probe.problem);
            probe.plain.emplace(probe.problem);
            probe.plain_result = probe.plain->make_result();
        } else {
            if (argc < 5) {
                std::fprintf(stderr, "scaling kinds take n and T\n");
                return 2;
            }
            probe.problem = bench::resolve_generated(
                bench::generate_declaration(bench::scaling_shape(std::strtoull(argv[3], nullptr, 10),
                                                                 std::strtoull(argv[4], nullptr, 10))));
            probe.candidate = bench::generate_candidate(probe.problem);
            probe.kernel = bench::kernel_problem(probe.problem);
            probe.kernel_out = bench::kernel_output(probe.kernel);
        }
        probe.arrays = bench::candidate_arrays(probe.candidate, probe.states, probe.controls);
        call(kind, probe);
        zkt_probe_calls(kind, probe, calls);
        std::printf("%s: %ld calls\n", argv[1], calls);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
