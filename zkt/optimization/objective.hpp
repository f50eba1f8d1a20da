#pragma once

#include <zkt/numeric/assurance.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/optimization/quadratic_check.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace zkt::optimization {

// The assurance requested for an objective and the tolerances of its quadratic check.
struct ObjectivePolicy {
    Assurance assurance = Assurance::numerical;
    double absolute_tolerance = 0.0;
    double relative_tolerance = 0.0;

    friend bool operator==(const ObjectivePolicy&, const ObjectivePolicy&) = default;
};

// offset + sum_i coefficients[i] * x[i]
struct LinearDeclaration {
    std::vector<double> coefficients;
    double offset = 0.0;
};

// 1/2 x'Qx + linear'x + offset, Q = quadratic (square, dimension = linear.size())
struct QuadraticDeclaration {
    numeric::DenseMatrixDeclaration quadratic;
    std::vector<double> linear;
    double offset = 0.0;
};

// ||map x - target||_2 (the norm, not its square)
struct ResidualDeclaration {
    numeric::DenseMatrixDeclaration map;
    std::vector<double> target;
};

// Alternative 0 linear, 1 quadratic, 2 residual.
using ObjectiveDeclaration = std::variant<LinearDeclaration, QuadraticDeclaration, ResidualDeclaration>;

// The validated terms of each kind, their numbers held by shared handles.
struct LinearTerms {
    numeric::VectorHandle coefficients;
    double offset = 0.0;
};

struct QuadraticTerms {
    numeric::MatrixHandle quadratic;
    numeric::VectorHandle linear;
    double offset = 0.0;
};

struct ResidualTerms {
    numeric::MatrixHandle map;
    numeric::VectorHandle target;
};

// Validated terms, in the order of the declaration's alternatives.
using ObjectiveTerms = std::variant<LinearTerms, QuadraticTerms, ResidualTerms>;

namespace detail {

struct ObjectiveStorage {
    ObjectiveTerms terms;
    ObjectivePolicy policy;
    std::optional<QuadraticCheckReport> check;  // present exactly for quadratic objectives
};

}  // namespace detail

// Shared, immutable, validated objective. Copies share the storage.
using ObjectiveHandle = std::shared_ptr<const detail::ObjectiveStorage>;

// Validates the policy, then the declaration; the first failure is returned.
// (Policy failures are under "objective.assurance" and "objective.policy", declaration
// failures under "objective.*" and "numeric.*".)
// An arithmetic failure comes only from the quadratic check. Never throws for bad input.
ArithmeticResult<ObjectiveHandle> make_objective(const ObjectiveDeclaration& declaration,
                                                 const ObjectivePolicy& policy);

// Reads; the handle must be non-null (one made by make_objective).
// The length of a point the objective is defined on: the coefficient count (linear),
// the linear term's length (quadratic) or the map's column count (residual).
std::uint64_t dimension(const ObjectiveHandle& objective) noexcept;
// A copy of the terms that shares their matrix and vector handles; never throws.
ObjectiveTerms terms(const ObjectiveHandle& objective);
// The policy the objective was made under.
const ObjectivePolicy& policy(const ObjectiveHandle& objective) noexcept;
// The quadratic check's report: present exactly for quadratic objectives.
const std::optional<QuadraticCheckReport>& check(const ObjectiveHandle& objective) noexcept;

}  // namespace zkt::optimization
