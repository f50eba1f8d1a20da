#pragma once

#include "clock.hpp"

#include <zkt/problem/resolved.hpp>
#include <zkt/verification/trajectory.hpp>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace zkt::driver {

// The verifier as the trial runner calls it: into a result the runner keeps from call to call
// (so that its storage is reused), no linear-program provider.
using Verifier = void (*)(verification::TrajectoryVerification& result, const problem::ResolvedProblem&,
                          const verification::TrajectoryWitness&, const verification::VerificationOptions&);

void verify_without_provider(verification::TrajectoryVerification& result, const problem::ResolvedProblem& problem,
                             const verification::TrajectoryWitness& candidate,
                             const verification::VerificationOptions& options);

// What the trial runner reaches outside itself. The tool runs the library's verifier, the
// monotonic clock and standard output; tests put in their own.
struct TrialEnvironment {
    Verifier verify = verify_without_provider;
    Clock clock = monotonic_ns;
    std::FILE* out = stdout;
};

// Runs warmups + trials timed batches of batch verifier calls on one fixture label,
// checking every result against the literal oracle and writing the trial and
// call-failure records to the environment's output. True when every round was clean; returns
// right after the first unclean round's trial record. Throws std::runtime_error("standard
// output write failed") when the flush after a trial record finds the output failed.
bool run_trials(const problem::ResolvedProblem& problem, std::string_view label,
                verification::TrajectoryWitness candidate, std::uint64_t batch, std::uint64_t warmups,
                std::uint64_t trials, bool inject_transient_nan, const TrialEnvironment& environment = {});

}  // namespace zkt::driver
