#pragma once

#include <zkt/numeric/assurance.hpp>
#include <zkt/numeric/frozen.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/numeric/detail/sealed.hpp>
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
struct ObjectiveStorage;
}  // namespace detail

// Shared, immutable, validated objective. Copies share the storage.
using ObjectiveHandle = std::shared_ptr<const detail::ObjectiveStorage>;

// The factory that makes objective storage (described below).
ArithmeticResult<ObjectiveHandle> make_objective(const numeric::Frozen<ObjectiveDeclaration>& declaration,
                                                 const ObjectivePolicy& policy);

namespace detail {

// Proof that an objective has passed make_objective's checks: only it can make one, so no one
// else can make objective storage.
class ObjectiveKey {
    ObjectiveKey() = default;
    friend ArithmeticResult<ObjectiveHandle> optimization::make_objective(
        const numeric::Frozen<ObjectiveDeclaration>& declaration, const ObjectivePolicy& policy);
};

struct ObjectiveFields {
    ObjectiveTerms terms;
    ObjectivePolicy policy;
    std::optional<QuadraticCheckReport> check;  // present exactly for quadratic objectives
};

// A validated objective: made only by make_objective, never changed or copied.
struct ObjectiveStorage final : numeric::detail::Sealed<ObjectiveFields, ObjectiveKey> {
    using Sealed::Sealed;
};

}  // namespace detail

// Validates the policy, then the declaration; the first failure is returned.
// (Policy failures are under "objective.assurance" and "objective.policy", declaration
// failures under "objective.*" and "numeric.*".)
// An arithmetic failure comes only from the quadratic check. Never throws for bad input.
// The terms keep copies of the declaration's numbers, or, for a Frozen declaration, its own
// lists.
ArithmeticResult<ObjectiveHandle> make_objective(const ObjectiveDeclaration& declaration,
                                                 const ObjectivePolicy& policy);
ArithmeticResult<ObjectiveHandle> make_objective(const numeric::Frozen<ObjectiveDeclaration>& declaration,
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
