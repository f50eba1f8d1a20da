// verify_trajectory_into against verify_trajectory: every member equal bit for bit, whatever the
// reused result held before (a larger run, a stopped run, another problem's run, or members
// the caller changed), over random problems.

#include "random_problems.hpp"
#include "verification_fixtures.hpp"

#include <zkt/verification/trajectory.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zkt::verification::test {
namespace {

bool same_vectors(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t j = 0; j < a[i].size(); ++j)
            if (!same_bits(a[i][j], b[i][j])) return false;
    }
    return true;
}

// Bit for bit where the candidate holds numbers (NaN included), by value elsewhere.
bool same_witness(const TrajectoryWitness& a, const TrajectoryWitness& b) {
    if (!same_vectors(a.states, b.states) || !same_vectors(a.controls, b.controls) ||
        !same_bits(a.original_objective, b.original_objective))
        return false;
    TrajectoryWitness x = a;
    TrajectoryWitness y = b;
    x.states.clear();
    y.states.clear();
    x.controls.clear();
    y.controls.clear();
    x.original_objective = y.original_objective = 0.0;
    return x == y;
}

// The first member in which two results differ, or the empty text.
std::string difference(const TrajectoryVerification& a, const TrajectoryVerification& b) {
    if (a.problem != b.problem) return "problem";
    if (!same_witness(a.witness, b.witness)) return "witness";
    if (a.method != b.method || a.method_version != b.method_version) return "method";
    if (!same_bits(a.absolute_tolerance, b.absolute_tolerance) || !same_bits(a.relative_tolerance, b.relative_tolerance))
        return "tolerances";
    if (a.stop_reason != b.stop_reason) return "stop_reason";
    if (a.bindings != b.bindings || a.feasibility != b.feasibility || a.objective != b.objective ||
        a.optimality != b.optimality || a.completeness != b.completeness || a.validated != b.validated)
        return "statuses";
    if (a.recomputed_objective.has_value() != b.recomputed_objective.has_value() ||
        (a.recomputed_objective && !same_bits(*a.recomputed_objective, *b.recomputed_objective)))
        return "recomputed_objective";
    if (const std::string residuals = residuals_difference(a.residuals, b.residuals); !residuals.empty())
        return residuals;
    if (!(a.membership_queries == b.membership_queries)) return "membership_queries";
    if (!(a.diagnostics == b.diagnostics)) return "diagnostics";
    return {};
}

// A result with something in every member, none of it what a verification writes.
TrajectoryVerification scribbled() {
    TrajectoryVerification r;
    r.problem = "a problem identity that is longer than any short-string buffer";
    r.witness.problem = "x";
    r.witness.states = {{1.0, 2.0, 3.0}, {4.0}, {}, {5.0, 6.0}};
    r.witness.controls = {{7.0}};
    r.witness.backend_bounds.resize(2);
    r.method = "m";
    r.method_version = "a version string past the short-string buffer";
    r.absolute_tolerance = -3.0;
    r.relative_tolerance = 7.0;
    r.stop_reason = StopReason::arithmetic;
    r.bindings = r.feasibility = r.objective = VerificationStatus::violation;
    r.optimality = r.completeness = r.validated = VerificationStatus::numerical_pass;
    r.recomputed_objective = -0.0;
    for (int i = 0; i < 40; ++i) {
        r.residuals.push_back(Residual{"controls[" + std::to_string(1000 + i) + "].inequalities[17]", 1.0, 2.0, 3.0,
                                       true});
    }
    r.membership_queries.resize(3);
    r.diagnostics.push_back(Diagnostic{DiagnosticCode::invalid_claim, "a field", "a message"});
    return r;
}

TEST(VerifyTrajectoryInto, EqualsAFreshResultWhateverTheResultHeldBefore) {
    RandomCases cases(20240615);
    TrajectoryVerification carried;  // filled by the case before: another problem, larger or stopped
    int resolved = 0;
    int stopped = 0;
    int reached_objective = 0;
    for (int round = 0; round < 400; ++round) {
        const problem::ResolvedProblem p = cases.problem();
        if (p == nullptr) continue;
        ++resolved;
        const TrajectoryWitness w = cases.candidate(p);
        const VerificationOptions o = cases.options();
        const TrajectoryVerification fresh = verify_trajectory(p, w, o);
        stopped += fresh.stop_reason != StopReason::none ? 1 : 0;
        reached_objective += fresh.recomputed_objective ? 1 : 0;
        // Deadlines already past and far away, and cancellation, give the same answer every time.

        verify_trajectory_into(carried, p, w, o);
        ASSERT_EQ(difference(carried, fresh), "") << "round " << round << ", after the previous round's result";
        verify_trajectory_into(carried, p, w, o);
        ASSERT_EQ(difference(carried, fresh), "") << "round " << round << ", again";

        TrajectoryVerification scribble = scribbled();
        verify_trajectory_into(scribble, p, w, o);
        ASSERT_EQ(difference(scribble, fresh), "") << "round " << round << ", over a scribbled result";

        // The candidate may be the result's own copy.
        TrajectoryVerification own = scribbled();
        own.witness = w;
        verify_trajectory_into(own, p, own.witness, o);
        ASSERT_EQ(difference(own, fresh), "") << "round " << round << ", with the result's own witness";
    }
    // The random cases reach what they are meant to.
    EXPECT_GT(resolved, 200);
    EXPECT_GT(stopped, 20);
    EXPECT_GT(reached_objective, 100);
}

TEST(VerifyTrajectoryInto, AbsentProblemClearsWhatTheResultHeld) {
    const problem::ResolvedProblem p = driver::resolve_fixture();
    const TrajectoryWitness w = driver::build_candidate(p);
    const TrajectoryVerification fresh = verify_trajectory(nullptr, w, benchmark_options());
    TrajectoryVerification reused;
    verify_trajectory_into(reused, p, w, benchmark_options());
    ASSERT_EQ(reused.residuals.size(), 10U);
    verify_trajectory_into(reused, nullptr, w, benchmark_options());
    EXPECT_EQ(difference(reused, fresh), "");
    EXPECT_TRUE(reused.residuals.empty());
    ASSERT_EQ(reused.diagnostics.size(), 1U);
    EXPECT_EQ(reused.diagnostics[0].message, "resolved problem is required");
}

}  // namespace
}  // namespace zkt::verification::test
