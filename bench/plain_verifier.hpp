#pragma once

// The main reference for verify_trajectory on the tool's fixture: a plain C++ verifier with the
// same semantics for problems of the kernel's shape without temporal rows. It tests the
// bindings (the identity; any further claim is refused), the tolerances, the assurance, stops
// (cancellation, deadline, residual limit), the candidate's shape; it runs the guarded
// arithmetic term by term and decides the statuses. Its result is fixed storage made once: the
// residual names are views of a table built with the verifier, nothing is allocated per call
// and the candidate is not copied.

#include "fixture_baselines.hpp"

#include <zkt/problem/resolved.hpp>
#include <zkt/verification/options.hpp>
#include <zkt/verification/status.hpp>
#include <zkt/verification/witness.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::bench {

struct PlainResidual {
    std::string_view field;
    double violation = 0.0;
    double scale = 0.0;
    double tolerance = 0.0;
    bool satisfied = false;
};

struct PlainResult {
    verification::VerificationStatus bindings = verification::VerificationStatus::not_checked;
    verification::VerificationStatus feasibility = verification::VerificationStatus::not_checked;
    verification::VerificationStatus objective = verification::VerificationStatus::not_checked;
    verification::StopReason stop_reason = verification::StopReason::none;
    std::string_view refusal;  // the message of a refusal or stop, empty when there is none
    std::optional<double> recomputed_objective;
    std::vector<PlainResidual> residuals;  // sized by the verifier, never grown
    std::size_t count = 0;
};

class PlainVerifier {
public:
    // Throws std::runtime_error for a problem outside the kernel's shape or with temporal rows.
    explicit PlainVerifier(const problem::ResolvedProblem& problem);

    // Storage for the verifier's results.
    PlainResult make_result() const;

    void verify(const verification::TrajectoryWitness& witness, const verification::VerificationOptions& options,
                PlainResult& result) const;

private:
    std::string identity_;
    KernelProblem problem_;
    std::vector<std::string> names_;  // every residual's name, in the verifier's order
};

// Bit-for-bit comparison with a library result; the empty text when they agree.
std::string compare_with_plain(const verification::TrajectoryVerification& result, const PlainResult& plain);

}  // namespace zkt::bench
