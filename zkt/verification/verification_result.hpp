#pragma once

// TrajectoryVerification, what one trajectory verification reports (verify_trajectory returns
// it): the problem's identity and a copy of the candidate, the tolerances, the statuses, the
// recomputed objective, one residual per scalar condition checked, the provider call log and
// the diagnostics. A plain record.

#include <zkt/numeric/diagnostic.hpp>
#include <zkt/registry/call_record.hpp>
#include <zkt/verification/options.hpp>
#include <zkt/verification/status.hpp>
#include <zkt/verification/witness.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::verification {

inline constexpr std::string_view trajectory_method = "zkt.trajectory.original";
inline constexpr std::string_view trajectory_method_version = "1";

struct TrajectoryVerification {
    std::string problem;  // the resolved problem's identity
    TrajectoryWitness witness;  // a copy of the candidate
    std::string method{trajectory_method};
    std::string method_version{trajectory_method_version};
    double absolute_tolerance = 0.0;
    double relative_tolerance = 0.0;
    StopReason stop_reason = StopReason::none;
    VerificationStatus bindings = VerificationStatus::not_checked;
    VerificationStatus feasibility = VerificationStatus::not_checked;
    VerificationStatus objective = VerificationStatus::not_checked;
    VerificationStatus optimality = VerificationStatus::unsupported;
    VerificationStatus completeness = VerificationStatus::unsupported;
    VerificationStatus validated = VerificationStatus::unsupported;
    std::optional<double> recomputed_objective;
    std::vector<Residual> residuals;
    std::vector<registry::LPCallRecord> membership_queries;  // filled only when a provider is supplied
    DiagnosticList diagnostics;
};

}  // namespace zkt::verification
