/*
 * Runs the verifier in rounds of repeated calls and judges each returned result while the round is
 * still being timed. A result is hashed and compared with the oracle straight after its call, and
 * the counts gather in a trial record. That record is written and flushed whether or not the round
 * passed. Warmup rounds face the same checks as the others, so a failure in one also ends the run.
 */
#include "trials.hpp"

#include "oracle.hpp"
#include "output.hpp"
#include "records.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <limits>
#include <string>

namespace zkt::driver {

void verify_without_provider(verification::TrajectoryVerification& result, const problem::ResolvedProblem& problem,
                             const verification::TrajectoryWitness& candidate,
                             const verification::VerificationOptions& options) {
    verification::verify_trajectory_into(result, problem, candidate, options);
}

bool run_trials(const problem::ResolvedProblem& problem, std::string_view label,
                verification::TrajectoryWitness candidate, std::uint64_t batch, std::uint64_t warmups,
                std::uint64_t trials, bool inject_transient_nan, const TrialEnvironment& environment) {
    const bool is_violating = label == "violating";
    std::FILE* const out = environment.out;
    std::string line;
    // Two results serve every call of the run in turn: each call writes into the one the last
    // returned result is not in, reusing its storage, so that a call that raises leaves the
    // last result as it was. A round starts from the initial result.
    const verification::TrajectoryVerification initial_result{};
    std::array<verification::TrajectoryVerification, 2> results;
    std::size_t next = 0;
    for (std::uint64_t round = 0; round < warmups + trials; ++round) {
        const std::int64_t start = environment.clock();
        TrialRecord trial;
        trial.fixture = label;
        trial.round = round;
        trial.warmup = round < warmups;
        trial.batch = batch;
        const verification::TrajectoryVerification* returned = &initial_result;

        for (std::uint64_t call = 0; call < batch; ++call) {
            ++trial.attempted_calls;
            verification::VerificationOptions options{};
            options.cancellation = nullptr;
            options.has_deadline = false;
            options.absolute_tolerance = 1e-8;
            options.relative_tolerance = 1e-8;
            verification::TrajectoryVerification& last_result = results[next];
            try {
                environment.verify(last_result, problem, candidate, options);
            } catch (const std::exception& failure) {
                ++trial.failures;
                line.clear();
                write_call_error_record(line, label, round, call, failure.what());
                write_text(out, line);
                // Ends the batch, not the round's reporting: with batch 4 and a raise at call 2,
                // the record shows 3 attempted, 2 checked and 1 failure, and carries call 1's
                // result.
                break;
            }
            returned = &last_result;
            next ^= 1U;
            // Has to come before the hash and the oracle so that both see the altered result.
            if (inject_transient_nan && !is_violating && round == 0 && call == 0 && !last_result.residuals.empty()) {
                last_result.residuals.front().tolerance = std::numeric_limits<double>::quiet_NaN();
            }
            ++trial.checked_calls;
            // Equal hashes would cancel in pairs under XOR; adding a multiple of the call index
            // first keeps equal results from doing so.
            trial.observation_token ^= observation_hash(last_result) + call * 0x9E3779B97F4A7C15ULL;
            if (!matches_literal_oracle(last_result, is_violating)) {
                ++trial.failures;
                line.clear();
                write_mismatch_record(line, label, round, call, last_result.residuals);
                write_text(out, line);
            }
        }

        // Read before the trial record is formatted and flushed, which keeps that output out of
        // the timing; hashing, oracle checks and failure records are inside it.
        trial.elapsed_ns = environment.clock() - start;
        line.clear();
        write_trial_record(line, trial, *returned);
        write_text(out, line);
        flush_output(out);

        // A clock that did not advance fails the round even when every call matched.
        if (trial.failures != 0 || trial.attempted_calls != batch || trial.checked_calls != batch ||
            trial.elapsed_ns <= 0) {
            return false;
        }
    }
    return true;
}

}  // namespace zkt::driver
