#pragma once

#include <zkt/problem/resolved.hpp>
#include <zkt/verification/trajectory.hpp>

#include <cstdint>
#include <string_view>

namespace zkt::driver {

// Runs warmups + trials timed batches of batch verifier calls on one fixture label,
// checking every result against the literal oracle and writing the trial and
// call-failure records to standard output. True when every round was clean; returns
// right after the first unclean round's trial record.
bool run_trials(const problem::ResolvedProblem& problem, std::string_view label,
                verification::TrajectoryWitness candidate, std::uint64_t batch, std::uint64_t warmups,
                std::uint64_t trials, bool inject_transient_nan);

}  // namespace zkt::driver
