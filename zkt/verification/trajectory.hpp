#pragma once

// Verification of a candidate trajectory against a resolved problem as authored. Bad input
// never throws; std::bad_alloc passes through, and so do the exceptions of a provider that
// breaks its contract (an empty callback, a null workspace: see registry/provider.hpp).

#include <zkt/problem/resolved.hpp>
#include <zkt/verification/options.hpp>
#include <zkt/verification/verification_result.hpp>
#include <zkt/verification/witness.hpp>

#include <memory>

namespace zkt::registry {
struct AdmittedLPProvider;
}

namespace zkt::verification {

// Decides, in floating point, whether `witness` is a feasible trajectory of `problem` and
// whether its objective claim is right, recording one residual per scalar condition.
// Never throws for bad input: every finding is a status, residual or diagnostic of the
// result. With a provider, vertex-hull memberships are asked of a query runner built on
// it for this call, and its call log is returned in `membership_queries`.
TrajectoryVerification verify_trajectory(const problem::ResolvedProblem& problem, const TrajectoryWitness& witness,
                                         const VerificationOptions& options,
                                         std::shared_ptr<const registry::AdmittedLPProvider> provider = nullptr);

// The same verification written into a result the caller owns: every member ends equal to what
// verify_trajectory returns, whatever the result held before. The storage of its texts and
// lists is reused, so that verifying the same problem again into the same result allocates
// nothing (without a provider; a stop allocates only the exception it unwinds with).
// `witness` may be `result.witness` itself. Throws what verify_trajectory throws; after an
// exception the result holds no verification, but a later call fills it correctly.
void verify_trajectory_into(TrajectoryVerification& result, const problem::ResolvedProblem& problem,
                            const TrajectoryWitness& witness, const VerificationOptions& options,
                            std::shared_ptr<const registry::AdmittedLPProvider> provider = nullptr);

}  // namespace zkt::verification
