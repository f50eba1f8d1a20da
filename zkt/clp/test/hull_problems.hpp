#pragma once

// Trajectory problems whose domains are vertex hulls, for verifying end to end with CLP
// behind the query runner: the integrator x(k+1) = x(k) + u(k) in dimension e from
// x(0) = 0, with the terminal objective sum_a x(T)_a.

#include <zkt/clp/clp_provider.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/problem/resolved.hpp>
#include <zkt/registry/call_record.hpp>
#include <zkt/sets/sets.hpp>
#include <zkt/verification/trajectory.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zkt::clp::testing {

using Rows = std::vector<std::vector<double>>;

inline numeric::MatrixHandle matrix(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    auto made = numeric::make_dense_matrix({rows, cols, std::move(values)});
    EXPECT_EQ(made.index(), 0U);
    return std::get<numeric::MatrixHandle>(made);
}

inline numeric::MatrixHandle matrix(const Rows& rows, std::uint64_t cols) {
    std::vector<double> values;
    for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    return matrix(rows.size(), cols, std::move(values));
}

// conv(vertices) + cone(rays) in dimension e, one generator a row.
inline problem::Domain hull(const Rows& vertices, const Rows& rays, std::uint64_t e) {
    auto made = sets::make_vertex_hull(sets::SetMetadata{"hull", e, {}},
                                       sets::VertexHullData{matrix(vertices, e), matrix(rays, e)});
    EXPECT_EQ(made.index(), 0U);
    return problem::SetDomain{sets::make_handle(std::get<0>(made))};
}

// The scalar hull conv(vertices) + cone(rays).
inline problem::Domain hull(const std::vector<double>& vertices, const std::vector<double>& rays = {}) {
    Rows v;
    Rows r;
    for (const double x : vertices) v.push_back({x});
    for (const double x : rays) r.push_back({x});
    return hull(v, r, 1);
}

inline numeric::DenseMatrixDeclaration identity(std::uint64_t e) {
    numeric::DenseMatrixDeclaration I{e, e, std::vector<double>(static_cast<std::size_t>(e * e), 0.0)};
    for (std::uint64_t a = 0; a < e; ++a) I.values[static_cast<std::size_t>(a * e + a)] = 1.0;
    return I;
}

inline std::shared_ptr<const SystemModel> integrator(std::uint64_t e, std::uint64_t transitions) {
    SystemModel model;
    model.state_dimension = e;
    model.control_dimension = e;
    model.external_dimension = 0;
    model.time_domain = model::TimeDomain::discrete;
    model.dynamics.coefficients = std::vector<model::DynamicsCoefficients>(
        transitions, model::DynamicsCoefficients{identity(e), identity(e), {e, 0, {}},
                                                 std::vector<double>(static_cast<std::size_t>(e), 0.0)});
    return std::make_shared<const SystemModel>(std::move(model));
}

// Every control in `control`; states[0] must be the point 0.
inline problem::ResolvedProblem integrator_problem(std::uint64_t e, std::uint64_t transitions, problem::Domain control,
                                                   std::vector<problem::Domain> states) {
    problem::ProblemDeclaration declaration;
    declaration.identity = "hull-integrator";
    declaration.model = integrator(e, transitions);
    for (std::uint64_t k = 0; k <= transitions; ++k) declaration.state_times.push_back(static_cast<double>(k));
    declaration.initial = problem::PointInitial{std::vector<double>(static_cast<std::size_t>(e), 0.0)};
    declaration.controls = problem::ContinuousControls{std::vector<problem::Domain>(transitions, control)};
    declaration.states = std::move(states);
    declaration.information = problem::InformationPattern::observation_independent;
    declaration.objective = optimization::LinearDeclaration{std::vector<double>(static_cast<std::size_t>(e), 1.0), 0.0};
    problem::PublicationRequest request;
    request.uncertainty_structure = problem::UncertaintyStructure::stage_product;
    request.objective_policy = optimization::ObjectivePolicy{Assurance::numerical, 1e-8, 1e-8};
    auto resolved = problem::resolve_problem(declaration, request);
    EXPECT_EQ(resolved.index(), 0U);
    return resolved.index() == 0 ? std::get<0>(resolved) : nullptr;
}

// x(0) = 0, then states free.
inline std::vector<problem::Domain> free_states(std::uint64_t e, std::uint64_t transitions) {
    std::vector<problem::Domain> states{problem::PointDomain{std::vector<double>(static_cast<std::size_t>(e), 0.0)}};
    states.resize(transitions + 1, problem::UnconstrainedDomain{e});
    return states;
}

// The trajectory the controls drive, with its terminal objective.
inline verification::TrajectoryWitness candidate(const problem::ResolvedProblem& problem, const Rows& controls) {
    const std::size_t e = controls.front().size();
    verification::TrajectoryWitness witness;
    witness.problem = problem::identity(problem);
    witness.states.push_back(std::vector<double>(e, 0.0));
    for (const auto& u : controls) {
        std::vector<double> next = witness.states.back();
        for (std::size_t a = 0; a < e; ++a) next[a] += u[a];
        witness.states.push_back(std::move(next));
    }
    witness.controls = controls;
    witness.original_objective = 0.0;
    for (const double x : witness.states.back()) witness.original_objective += x;
    witness.assurance = Assurance::numerical;
    return witness;
}

inline verification::VerificationOptions tolerances() {
    verification::VerificationOptions options;
    options.absolute_tolerance = 1e-8;
    options.relative_tolerance = 1e-8;
    return options;
}

inline const verification::Residual* residual(const verification::TrajectoryVerification& result,
                                              std::string_view field) {
    const auto found = std::find_if(result.residuals.begin(), result.residuals.end(),
                                    [&](const verification::Residual& r) { return r.field == field; });
    return found == result.residuals.end() ? nullptr : &*found;
}

// The witness residuals of one membership query, for a hull of `weights` generators in
// dimension e, are all recorded and satisfied.
inline void expect_established(const verification::TrajectoryVerification& result, const std::string& base,
                               std::uint64_t weights, std::uint64_t e = 1) {
    std::vector<std::string> names;
    for (std::uint64_t j = 0; j < weights; ++j) names.push_back(base + ".weights[" + std::to_string(j) + "]");
    for (std::uint64_t a = 0; a < e; ++a) names.push_back(base + ".reconstruction[" + std::to_string(a) + "]");
    names.push_back(base + ".weights_sum");
    for (const std::string& name : names) {
        const auto* found = residual(result, name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_TRUE(found->satisfied) << name << ": violation " << found->violation << ", tolerance "
                                      << found->tolerance;
    }
}

// Every query was answered by CLP about the program it was sent, with this outcome.
inline void expect_answers(const verification::TrajectoryVerification& result, std::size_t count,
                           lp::LPOutcome outcome) {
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

}  // namespace zkt::clp::testing
