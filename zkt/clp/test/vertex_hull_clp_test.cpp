// Trajectories whose control or state domains are vertex hulls, verified end to end with
// CLP behind the query runner.

#include <zkt/clp/clp_provider.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/problem/resolved.hpp>
#include <zkt/registry/call_record.hpp>
#include <zkt/sets/sets.hpp>
#include <zkt/verification/trajectory.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zkt::clp::testing {
namespace {

using verification::TrajectoryVerification;
using verification::VerificationStatus;

numeric::MatrixHandle matrix(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    auto made = numeric::make_dense_matrix({rows, cols, std::move(values)});
    EXPECT_EQ(made.index(), 0U);
    return std::get<numeric::MatrixHandle>(made);
}

// The scalar hull conv(vertices) + cone(rays).
problem::Domain hull(std::vector<double> vertices, std::vector<double> rays = {}) {
    const std::uint64_t k = vertices.size();
    const std::uint64_t r = rays.size();
    auto made = sets::make_vertex_hull(sets::SetMetadata{"hull", 1, {}},
                                       sets::VertexHullData{matrix(k, 1, std::move(vertices)),
                                                            matrix(r, 1, std::move(rays))});
    EXPECT_EQ(made.index(), 0U);
    return problem::SetDomain{sets::make_handle(std::get<0>(made))};
}

model::DynamicsCoefficients integrator_stage() {
    return model::DynamicsCoefficients{{1, 1, {1.0}}, {1, 1, {1.0}}, {1, 0, {}}, {0.0}};
}

std::shared_ptr<const SystemModel> integrator() {
    SystemModel model;
    model.state_dimension = 1;
    model.control_dimension = 1;
    model.external_dimension = 0;
    model.time_domain = model::TimeDomain::discrete;
    model.dynamics.coefficients = std::vector<model::DynamicsCoefficients>{integrator_stage(), integrator_stage()};
    return std::make_shared<const SystemModel>(std::move(model));
}

// x(k+1) = x(k) + u(k) over two transitions from x(0) = 0, terminal objective x(2).
problem::ResolvedProblem integrator_problem(problem::Domain control, std::vector<problem::Domain> states) {
    problem::ProblemDeclaration declaration;
    declaration.identity = "hull-integrator";
    declaration.model = integrator();
    declaration.state_times = {0.0, 1.0, 2.0};
    declaration.initial = problem::PointInitial{{0.0}};
    declaration.controls = problem::ContinuousControls{{control, control}};
    declaration.states = std::move(states);
    declaration.information = problem::InformationPattern::observation_independent;
    declaration.objective = optimization::LinearDeclaration{{1.0}, 0.0};
    problem::PublicationRequest request;
    request.uncertainty_structure = problem::UncertaintyStructure::stage_product;
    request.objective_policy = optimization::ObjectivePolicy{Assurance::numerical, 1e-8, 1e-8};
    auto resolved = problem::resolve_problem(declaration, request);
    EXPECT_EQ(resolved.index(), 0U);
    return resolved.index() == 0 ? std::get<0>(resolved) : nullptr;
}

std::vector<problem::Domain> free_states() {
    return {problem::PointDomain{{0.0}}, problem::UnconstrainedDomain{1}, problem::UnconstrainedDomain{1}};
}

verification::TrajectoryWitness candidate(const problem::ResolvedProblem& problem, std::vector<double> controls) {
    verification::TrajectoryWitness witness;
    witness.problem = problem::identity(problem);
    witness.states = {{0.0}, {controls[0]}, {controls[0] + controls[1]}};
    witness.controls = {{controls[0]}, {controls[1]}};
    witness.original_objective = controls[0] + controls[1];
    witness.assurance = Assurance::numerical;
    return witness;
}

verification::VerificationOptions tolerances() {
    verification::VerificationOptions options;
    options.absolute_tolerance = 1e-8;
    options.relative_tolerance = 1e-8;
    return options;
}

const verification::Residual* residual(const TrajectoryVerification& result, std::string_view field) {
    const auto found = std::find_if(result.residuals.begin(), result.residuals.end(),
                                    [&](const verification::Residual& r) { return r.field == field; });
    return found == result.residuals.end() ? nullptr : &*found;
}

void expect_established(const TrajectoryVerification& result, const std::string& base, std::uint64_t weights) {
    std::vector<std::string> names;
    for (std::uint64_t j = 0; j < weights; ++j) names.push_back(base + ".weights[" + std::to_string(j) + "]");
    names.push_back(base + ".reconstruction[0]");
    names.push_back(base + ".weights_sum");
    for (const std::string& name : names) {
        const auto* found = residual(result, name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_TRUE(found->satisfied) << name;
    }
}

// Every query was answered by CLP about the program it was sent, with this outcome.
void expect_answers(const TrajectoryVerification& result, std::size_t count, lp::LPOutcome outcome) {
    ASSERT_EQ(result.membership_queries.size(), count);
    for (const auto& call : result.membership_queries) {
        const auto* answered = std::get_if<registry::ProviderAnswered>(&call);
        ASSERT_NE(answered, nullptr);
        EXPECT_EQ(answered->problem_id, result.problem);
        EXPECT_EQ(answered->claim_problem_id, answered->problem_id);
        EXPECT_EQ(answered->claim_program_id, answered->program_id);
        EXPECT_EQ(answered->identity, provider_identity());
        EXPECT_EQ(answered->outcome, outcome);
    }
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
