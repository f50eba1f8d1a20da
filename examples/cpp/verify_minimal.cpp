// verify_minimal: a double integrator with box constraints, resolved once, and two candidate
// trajectories checked against it: a solver's answer that is right up to rounding, and one
// that pushes harder than the bounds allow. For each it prints the statuses and the worst
// residual. docs/cpp.md walks through it.
//
// Build it against an installed zkt with the CMakeLists.txt beside it:
//   cmake -S examples/cpp -B build/example -DCMAKE_PREFIX_PATH=<zkt prefix> && cmake --build build/example
#include <zkt/zkt.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace zkt;

// Library calls return their value or the first failure found, never throw for bad input.
// This program's data is valid, so a failure here ends it with the diagnostic.
[[noreturn]] void fail(const char* what, const Diagnostic& diagnostic) {
    std::fprintf(stderr, "%s: %s: %s\n", what, diagnostic.field.c_str(), diagnostic.message.c_str());
    std::exit(1);
}

template <class T>
T take(Result<T> result, const char* what) {
    if (const auto* diagnostic = std::get_if<Diagnostic>(&result)) fail(what, *diagnostic);
    return std::get<T>(std::move(result));
}

numeric::MatrixHandle matrix(std::uint64_t rows, std::uint64_t cols, std::vector<double> row_major) {
    return take(numeric::make_dense_matrix({rows, cols, std::move(row_major)}), "matrix");
}

numeric::VectorHandle vector(const std::vector<double>& values) {
    return take(numeric::make_vector(numeric::view_of(values)), "vector");
}

// The box { x : H x <= h } as a set handle a domain can carry.
sets::SetHandle box(const char* id, std::uint64_t dimension, std::vector<double> H, const std::vector<double>& h) {
    sets::HPolyhedronData data;
    data.H = matrix(h.size(), dimension, std::move(H));
    data.h = vector(h);
    data.A = matrix(0, dimension, {});  // no equality rows
    data.b = vector({});
    const sets::SetMetadata metadata{id, dimension, {}};
    return sets::make_handle(take(sets::make_h_polyhedron(metadata, data), id));
}

// Position p and velocity v under a bounded acceleration u, one time unit per step:
//   p(k+1) = p(k) + v(k) + u(k)/2,  v(k+1) = v(k) + u(k),  |u| <= 1,
//   0 <= p <= 2 and |v| <= 1.25 after the start, which is at rest at 0.
// The objective is the final position.
problem::ProblemDeclaration double_integrator() {
    model::DynamicsCoefficients stage;
    stage.A = {2, 2, {1.0, 1.0, 0.0, 1.0}};
    stage.B = {2, 1, {0.5, 1.0}};
    stage.E = {2, 0, {}};  // no external input
    stage.offset = {0.0, 0.0};

    SystemModel system;
    system.state_dimension = 2;
    system.control_dimension = 1;
    system.external_dimension = 0;
    system.time_domain = model::TimeDomain::discrete;
    system.dynamics.coefficients = stage;  // the same coefficients at every step

    const sets::SetHandle state_box =
        box("state-box", 2, {1.0, 0.0, -1.0, 0.0, 0.0, 1.0, 0.0, -1.0}, {2.0, 0.0, 1.25, 1.25});
    const sets::SetHandle control_box = box("control-box", 1, {1.0, -1.0}, {1.0, 1.0});

    problem::ProblemDeclaration declaration;
    declaration.identity = "double-integrator";
    declaration.model = std::make_shared<const SystemModel>(std::move(system));
    declaration.state_times = {0.0, 1.0, 2.0};  // two steps
    declaration.initial = problem::PointInitial{{0.0, 0.0}};
    declaration.states = {problem::UnconstrainedDomain{2}, problem::SetDomain{state_box},
                          problem::SetDomain{state_box}};
    declaration.controls = problem::ContinuousControls{{problem::SetDomain{control_box},
                                                        problem::SetDomain{control_box}}};
    declaration.objective = optimization::LinearDeclaration{{1.0, 0.0}, 0.0};
    return declaration;
}

problem::ResolvedProblem resolve(const problem::ProblemDeclaration& declaration) {
    problem::PublicationRequest request;
    request.uncertainty_structure = problem::UncertaintyStructure::stage_product;
    request.objective_policy = {Assurance::numerical, 1e-8, 1e-8};
    auto resolved = problem::resolve_problem(declaration, request);
    if (const auto* diagnostic = std::get_if<Diagnostic>(&resolved)) fail("problem", *diagnostic);
    if (const auto* failure = std::get_if<ArithmeticFailure>(&resolved)) {
        std::fprintf(stderr, "problem: %s\n", failure->message.c_str());
        std::exit(1);
    }
    return std::get<problem::ResolvedProblem>(std::move(resolved));
}

verification::TrajectoryWitness candidate(const problem::ResolvedProblem& problem,
                                          std::vector<std::vector<double>> states,
                                          std::vector<std::vector<double>> controls, double objective) {
    verification::TrajectoryWitness witness;
    witness.problem = problem::identity(problem);  // the candidate names the problem it answers
    witness.states = std::move(states);
    witness.controls = std::move(controls);
    witness.original_objective = objective;
    return witness;
}

void report(const char* label, const verification::TrajectoryVerification& result) {
    std::size_t violated = 0;
    const verification::Residual* worst = nullptr;
    for (const verification::Residual& residual : result.residuals) {
        if (!residual.satisfied) ++violated;
        if (worst == nullptr || residual.violation > worst->violation) worst = &residual;
    }
    std::printf("%s: feasibility %s, objective %s, %zu residuals, %zu violated\n", label,
                std::string(verification::to_text(result.feasibility)).c_str(),
                std::string(verification::to_text(result.objective)).c_str(), result.residuals.size(), violated);
    if (worst != nullptr) {
        std::printf("  worst residual: %s violation %g tolerance %g\n", worst->field.c_str(), worst->violation,
                    worst->tolerance);
    }
    for (const Diagnostic& diagnostic : result.diagnostics) {
        std::printf("  diagnostic: %s: %s\n", diagnostic.field.c_str(), diagnostic.message.c_str());
    }
}

}  // namespace

int main() {
    const problem::ResolvedProblem problem = resolve(double_integrator());
    std::printf("problem %s\n", problem::identity(problem).c_str());

    // Each residual passes when violation <= 1e-8 + 1e-8 * scale.
    verification::VerificationOptions options;
    options.absolute_tolerance = 1e-8;
    options.relative_tolerance = 1e-8;

    // Full thrust, then full brake: at rest at p = 1, as a solver reports it, one part in 10^9 off.
    const auto feasible =
        candidate(problem, {{0.0, 0.0}, {0.5, 1.0}, {1.000000001, 0.0}}, {{1.0}, {-1.0}}, 1.000000001);
    report("feasible", verification::verify_trajectory(problem, feasible, options));

    // Thrust 1.5 breaks the control bound by 0.5 and the speed bound by 0.25; the states
    // follow the dynamics exactly.
    const auto infeasible = candidate(problem, {{0.0, 0.0}, {0.75, 1.5}, {1.75, 0.5}}, {{1.5}, {-1.0}}, 1.75);
    report("infeasible", verification::verify_trajectory(problem, infeasible, options));
    return 0;
}
