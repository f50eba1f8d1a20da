#include "fixture.hpp"

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/sets/factories.hpp>
#include <zkt/sets/handle.hpp>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zkt::driver {

namespace {

numeric::MatrixHandle dense(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    return std::get<numeric::MatrixHandle>(
        numeric::make_dense_matrix(numeric::DenseMatrixDeclaration{rows, cols, std::move(values)}));
}

numeric::VectorHandle vector_of(const std::vector<double>& values) {
    return std::get<numeric::VectorHandle>(numeric::make_vector(numeric::view_of(values)));
}

}  // namespace

sets::SetHandle unit_control_set() {
    sets::HPolyhedronData data;
    data.H = dense(2, 1, {1.0, -1.0});
    data.h = vector_of({1.0, 0.0});
    data.A = dense(0, 1, {});
    data.b = vector_of({});
    const sets::SetMetadata metadata{"unit-control", 1, {}};
    return sets::make_handle(std::get<sets::StoragePtr>(sets::make_h_polyhedron(metadata, data)));
}

namespace {

model::DynamicsCoefficients integrator_stage() {
    model::DynamicsCoefficients stage;
    stage.A = numeric::DenseMatrixDeclaration{1, 1, {1.0}};
    stage.B = numeric::DenseMatrixDeclaration{1, 1, {1.0}};
    stage.E = numeric::DenseMatrixDeclaration{1, 0, {}};
    stage.offset = {0.0};
    return stage;
}

}  // namespace

problem::ProblemDeclaration build_fixture() {
    const sets::SetHandle control_set = unit_control_set();

    problem::ProblemDeclaration declaration;
    declaration.identity = "syn06-two-control-integrator";

    SystemModel system;
    system.state_dimension = 1;
    system.control_dimension = 1;
    system.external_dimension = 0;
    system.time_domain = model::TimeDomain::discrete;
    system.dynamics.coefficients = std::vector<model::DynamicsCoefficients>{integrator_stage(), integrator_stage()};
    declaration.model = std::make_shared<const SystemModel>(std::move(system));

    declaration.state_times = {0.0, 1.0, 2.0};
    declaration.initial = problem::PointInitial{{0.0}};
    declaration.controls =
        problem::ContinuousControls{{problem::SetDomain{control_set}, problem::SetDomain{control_set}}};
    declaration.states = {problem::PointDomain{{0.0}}, problem::UnconstrainedDomain{1}, problem::PointDomain{{1.0}}};
    declaration.temporal.reset();
    declaration.external.reset();
    declaration.information = problem::InformationPattern::observation_independent;
    declaration.objective = optimization::LinearDeclaration{{1.0}, 0.0};
    return declaration;
}

problem::PublicationRequest fixture_request() {
    problem::PublicationRequest request;
    request.uncertainty_structure = problem::UncertaintyStructure::stage_product;
    request.objective_policy = optimization::ObjectivePolicy{Assurance::numerical, 1e-8, 1e-8};
    return request;
}

problem::ResolvedProblem resolve_fixture(problem::ProblemDeclaration (*build)()) {
    auto resolved = [&] {
        const problem::ProblemDeclaration declaration = build();
        return problem::resolve_problem(declaration, fixture_request());
    }();
    if (resolved.index() != 0) throw std::runtime_error("fixture failed to resolve");
    return std::get<0>(std::move(resolved));
}

verification::TrajectoryWitness build_candidate(const problem::ResolvedProblem& problem) {
    verification::TrajectoryWitness witness;
    witness.problem = problem::identity(problem);
    witness.states = {{0.0}, {0.25}, {1.0}};
    witness.controls = {{0.25}, {0.75}};
    witness.original_objective = 1.0;
    witness.assurance = Assurance::numerical;
    witness.backend_bounds.clear();
    witness.max_residuals = 1000000;
    witness.max_membership_queries = 1000;
    return witness;
}

}  // namespace zkt::driver
