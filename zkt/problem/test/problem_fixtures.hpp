/*
 * Builds valid inputs for the problem tests and unpacks what the resolvers return. Plain numbers
 * become matrix and vector handles, these become an interval set, and the sets join a scalar model
 * in a complete declaration that a test can then spoil. The unpacking helpers rely on the variant
 * order: success at index 0, a Diagnostic at index 1. Builders that call std::get<0> directly
 * throw if a factory refuses their numbers, so they are meant for valid data.
 */
#pragma once

// Small problems and pieces shared by the problem tests.

#include <zkt/model/model_handle.hpp>
#include <zkt/problem/declaration.hpp>
#include <zkt/problem/resolved.hpp>
#include <zkt/sets/factories.hpp>
#include <zkt/sets/handle.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zkt::problem::test {

// Inside this namespace the unqualified name finds this constant and hides the C library function
// nan.
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// A wrong alternative is recorded as a failure, and std::get then throws, which ends the test. The
// reference points into result, so it must not outlive it.
template <class V>
const Diagnostic& diagnostic_of(const V& result) {
    EXPECT_EQ(result.index(), 1u);
    return std::get<1>(result);
}

// Uses non-fatal checks so that one run shows every part that differs.
inline void expect_diagnostic(const Diagnostic& actual, DiagnosticCode code, std::string_view field,
                              std::string_view message) {
    EXPECT_EQ(actual.code, code);
    EXPECT_EQ(actual.field, field);
    EXPECT_EQ(actual.message, message);
}

// The diagnostic a rejection case must come back with.
struct Rejection {
    DiagnosticCode code;
    // Path of the refused item; indices count from zero, so stages[1] is the second stage.
    std::string field;
    std::string message;
};

// Does not compare the number of values with rows * cols; that is left to whoever consumes the
// declaration.
inline numeric::DenseMatrixDeclaration dense(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    return numeric::DenseMatrixDeclaration{rows, cols, std::move(values)};
}

inline numeric::MatrixHandle dense_handle(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    return std::get<0>(numeric::make_dense_matrix(dense(rows, cols, std::move(values))));
}

// The view refers to the by-value parameter, which stays alive throughout the make_vector call.
inline numeric::VectorHandle vector_handle(std::vector<double> values) {
    return std::get<0>(numeric::make_vector(numeric::view_of(values)));
}

// [lower, upper] in one dimension, written as u <= upper and -u <= -lower.
inline sets::SetHandle interval_set(double lower, double upper, std::string id = "unit-control") {
    // For [0, 1] the rows read u <= 1 and -u <= 0. The second matrix has no rows but keeps one
    // column, so it adds no condition and still agrees with dimension 1.
    sets::HPolyhedronData data{dense_handle(2, 1, {1.0, -1.0}), vector_handle({upper, -lower}), dense_handle(0, 1, {}),
                               vector_handle({})};
    return sets::make_handle(std::get<0>(sets::make_h_polyhedron(sets::SetMetadata{std::move(id), 1, {}}, data)));
}

inline sets::SetHandle unit_interval() { return interval_set(0.0, 1.0); }

// x(k+1) = a x(k) + b u(k) (+ e w(k)) with n = 1, m = 1 and p external inputs.
inline SystemModel scalar_model(std::uint64_t p = 0) {
    SystemModel model;
    model.state_dimension = 1;
    model.control_dimension = 1;
    model.external_dimension = p;
    // Here a = b = 1 and the offset is 0. For p = 0 the external matrix is 1 by 0 with no values;
    // for p = 1 it holds the single entry 0.5.
    model.dynamics.coefficients = zkt::model::DynamicsCoefficients{
        dense(1, 1, {1.0}), dense(1, 1, {1.0}), dense(1, p, std::vector<double>(p, 0.5)), {0.0}};
    return model;
}

// The scalar integrator over two transitions, controls in [0, 1], free states, objective x(T).
inline ProblemDeclaration integrator_problem() {
    ProblemDeclaration declaration;
    declaration.identity = "syn06-two-control-integrator";
    declaration.model = std::make_shared<const SystemModel>(scalar_model());
    // Three times give T = 2 transitions, which fixes the lengths below: two control stages and T
    // + 1 = 3 state domains.
    declaration.state_times = {0.0, 1.0, 2.0};
    declaration.initial = PointInitial{{0.0}};
    declaration.controls = ContinuousControls{{SetDomain{unit_interval()}, SetDomain{unit_interval()}}};
    declaration.states = {UnconstrainedDomain{1}, UnconstrainedDomain{1}, UnconstrainedDomain{1}};
    declaration.information = InformationPattern::observation_independent;
    declaration.objective = optimization::LinearDeclaration{{1.0}, 0.0};
    return declaration;
}

// The bindings arrive as a span, so the caller must keep them alive until the request has been
// used.
inline PublicationRequest stage_product_request(std::span<const ContentBinding> content = {}) {
    PublicationRequest request;
    request.uncertainty_structure = UncertaintyStructure::stage_product;
    request.objective_policy = optimization::ObjectivePolicy{Assurance::numerical, 1e-9, 1e-9};
    request.content = content;
    return request;
}

inline std::shared_ptr<const BoundContent> content_bytes(std::vector<std::uint8_t> bytes, std::uint8_t digest_seed) {
    BoundContent content;
    content.bytes = std::move(bytes);
    // A counting pattern independent of the bytes: seed 1 gives 1, 2, 3 and so on, wrapping to 0
    // after 255.
    for (std::size_t i = 0; i < content.digest.size(); ++i) content.digest[i] = static_cast<std::uint8_t>(digest_seed + i);
    return std::make_shared<const BoundContent>(std::move(content));
}

inline zkt::model::ModelHandle resolved_model(const SystemModel& model, std::vector<double> times) {
    auto resolved = zkt::model::resolve_model(model, times);
    EXPECT_EQ(resolved.index(), 0u);
    return std::get<0>(std::move(resolved));
}

// A resolved model of the given sizes and horizon with zero coefficients, for intake steps that
// read only those. The coefficients must fit in memory: n n + n m + n p values.
inline zkt::model::ModelHandle sized_model(std::uint64_t n, std::uint64_t m, std::uint64_t p, std::uint64_t T) {
    SystemModel model{n, m, p, zkt::model::TimeDomain::discrete, {}, {}};
    const auto zeros = [n](std::uint64_t cols) {
        return numeric::DenseMatrixDeclaration{n, cols, std::vector<double>(n * cols, 0.0)};
    };
    model.dynamics.coefficients = zkt::model::DynamicsCoefficients{zeros(n), zeros(m), zeros(p),
                                                                   std::vector<double>(n, 0.0)};
    // T transitions need T + 1 times; T = 2 gives 0, 1, 2, which meets the model's demand for
    // strictly increasing times.
    std::vector<double> times(T + 1);
    for (std::uint64_t k = 0; k <= T; ++k) times[k] = static_cast<double>(k);
    return resolved_model(model, std::move(times));
}

// Returns null on any failure, and prints the field and message when it was a Diagnostic. Callers
// must test the result before reading from it.
inline ResolvedProblem resolve_ok(const ProblemDeclaration& declaration, const PublicationRequest& request) {
    auto resolved = resolve_problem(declaration, request);
    if (resolved.index() == 1) ADD_FAILURE() << std::get<1>(resolved).field << ": " << std::get<1>(resolved).message;
    if (resolved.index() != 0) return nullptr;
    return std::get<0>(std::move(resolved));
}

}  // namespace zkt::problem::test
