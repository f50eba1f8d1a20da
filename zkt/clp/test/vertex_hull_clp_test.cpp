// Trajectories whose control or state domains are vertex hulls, verified end to end with
// CLP behind the query runner.

#include "hull_problems.hpp"

namespace zkt::clp::testing {
namespace {

using verification::TrajectoryVerification;
using verification::VerificationStatus;

// The scalar integrator over two transitions.
problem::ResolvedProblem integrator_problem(problem::Domain control, std::vector<problem::Domain> states) {
    return testing::integrator_problem(1, 2, std::move(control), std::move(states));
}

std::vector<problem::Domain> free_states() { return testing::free_states(1, 2); }

verification::TrajectoryWitness candidate(const problem::ResolvedProblem& problem, std::vector<double> controls) {
    return testing::candidate(problem, {{controls[0]}, {controls[1]}});
}

TEST(VertexHullThroughClp, ControlsInsideTheHullAreEstablishedNumerically) {
    const auto problem = integrator_problem(hull({0.0, 1.0}), free_states());
    const TrajectoryVerification result =
        verification::verify_trajectory(problem, candidate(problem, {0.25, 0.75}), tolerances(), make_provider());

    EXPECT_EQ(result.feasibility, VerificationStatus::numerical_pass);
    EXPECT_EQ(result.objective, VerificationStatus::numerical_pass);
    EXPECT_EQ(result.stop_reason, verification::StopReason::none);
    EXPECT_TRUE(result.diagnostics.empty());
    expect_established(result, "controls[0]", 2);
    expect_established(result, "controls[1]", 2);
    expect_answers(result, 2, lp::LPOutcome::solved);
}

TEST(VertexHullThroughClp, StateDomainsAreVertexHullsToo) {
    // states[1] in [0, 0.5] and states[2] in conv{0.5} + cone{1} = [0.5, inf).
    const auto problem = integrator_problem(
        problem::UnconstrainedDomain{1},
        {problem::PointDomain{{0.0}}, hull({0.5, 0.0}), hull({0.5}, {1.0})});
    const TrajectoryVerification result =
        verification::verify_trajectory(problem, candidate(problem, {0.25, 2.0}), tolerances(), make_provider());

    EXPECT_EQ(result.feasibility, VerificationStatus::numerical_pass);
    EXPECT_TRUE(result.diagnostics.empty());
    expect_established(result, "states[1]", 2);
    expect_established(result, "states[2]", 2);
    expect_answers(result, 2, lp::LPOutcome::solved);
}

TEST(VertexHullThroughClp, PointsOutsideTheHullStayUnsupported) {
    const auto problem = integrator_problem(hull({0.0, 1.0}), free_states());
    const TrajectoryVerification result =
        verification::verify_trajectory(problem, candidate(problem, {1.25, -0.25}), tolerances(), make_provider());

    EXPECT_EQ(result.feasibility, VerificationStatus::unsupported);  // never a violation
    EXPECT_EQ(result.objective, VerificationStatus::numerical_pass);
    const std::string message =
        "no completed numerical membership witness; backend nonmembership is not independently verified";
    EXPECT_EQ(result.diagnostics, (DiagnosticList{{DiagnosticCode::unsupported, "controls[0]", message},
                                                  {DiagnosticCode::unsupported, "controls[1]", message}}));
    EXPECT_EQ(residual(result, "controls[0].weights[0]"), nullptr);
    expect_answers(result, 2, lp::LPOutcome::infeasible);
}

TEST(VertexHullThroughClp, RaysExtendTheHull) {
    const auto candidate_problem = [](problem::Domain control) { return integrator_problem(control, free_states()); };
    const auto bounded = candidate_problem(hull({0.0, 1.0}));
    const auto extended = candidate_problem(hull({0.0, 1.0}, {1.0}));  // [0, inf)

    const auto outside = verification::verify_trajectory(bounded, candidate(bounded, {1.25, 3.0}), tolerances(),
                                                         make_provider());
    EXPECT_EQ(outside.feasibility, VerificationStatus::unsupported);

    const auto inside = verification::verify_trajectory(extended, candidate(extended, {1.25, 3.0}), tolerances(),
                                                        make_provider());
    EXPECT_EQ(inside.feasibility, VerificationStatus::numerical_pass);
    EXPECT_TRUE(inside.diagnostics.empty());
    expect_established(inside, "controls[0]", 3);
    expect_established(inside, "controls[1]", 3);
}

TEST(VertexHullThroughClp, QueryBudgetStopsTheVerification) {
    const auto problem = integrator_problem(hull({0.0, 1.0}), free_states());
    auto witness = candidate(problem, {0.25, 0.75});
    witness.max_membership_queries = 1;
    const TrajectoryVerification result =
        verification::verify_trajectory(problem, witness, tolerances(), make_provider());

    EXPECT_EQ(result.stop_reason, verification::StopReason::limit);
    EXPECT_EQ(result.feasibility, VerificationStatus::not_checked);
    ASSERT_FALSE(result.diagnostics.empty());
    EXPECT_EQ(result.diagnostics.back(),
              (Diagnostic{DiagnosticCode::unsupported, "verification", "membership query count limit reached"}));
    expect_established(result, "controls[0]", 2);  // the first query's witness stays
    expect_answers(result, 1, lp::LPOutcome::solved);
}

}  // namespace
}  // namespace zkt::clp::testing
