#pragma once

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/frozen.hpp>
#include <zkt/numeric/interval.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/detail/sealed.hpp>
#include <zkt/problem/domain.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zkt::problem {

// Linear rows over the joint history z = (x_0, ..., x_T, u_0, ..., u_{T-1}):
// row r requires bounds[r].lower <= (matrix z)_r <= bounds[r].upper.
struct TemporalDeclaration {
    numeric::CsrMatrixDeclaration matrix;
    std::vector<Interval> bounds;
};

// The validated temporal rows: the CSR matrix and a shared copy of the bounds.
struct TemporalConstraints {
    numeric::MatrixHandle matrix;
    IntervalList bounds;
};

namespace detail {
struct ConstraintStorage;
}  // namespace detail

// Shared, immutable validated constraints; a resolved problem holds one.
using ConstraintHandle = std::shared_ptr<const detail::ConstraintStorage>;

// The factory that makes constraint storage (described below).
Result<ConstraintHandle> resolve_constraints(const numeric::Frozen<std::vector<Domain>>& states,
                                             const numeric::Frozen<std::optional<TemporalDeclaration>>& temporal,
                                             const zkt::model::ModelHandle& model);

namespace detail {

// Proof that constraints have passed resolve_constraints's checks: only it can make one.
class ConstraintKey {
    ConstraintKey() = default;
    friend Result<ConstraintHandle> problem::resolve_constraints(
        const numeric::Frozen<std::vector<Domain>>& states,
        const numeric::Frozen<std::optional<TemporalDeclaration>>& temporal, const zkt::model::ModelHandle& model);
};

// Validated state domains and temporal constraints, with the model's sizes.
struct ConstraintFields {
    std::uint64_t n = 0;
    std::uint64_t m = 0;
    std::uint64_t p = 0;
    std::uint64_t T = 0;
    std::uint64_t state_history_width = 0;  // (T+1) n
    std::uint64_t joint_width = 0;          // (T+1) n + T m
    // The T+1 state domains as validated, stage 0 first: a Frozen list the storage shares (in a
    // resolved problem, part of its private copy of the declaration), and a reference to it.
    numeric::Frozen<std::vector<Domain>> state_source;
    const std::vector<Domain>& states;
    std::optional<TemporalConstraints> temporal;  // shares the matrix and bounds it was made from
};

// Made only by resolve_constraints, never changed or copied.
struct ConstraintStorage final : numeric::detail::Sealed<ConstraintFields, ConstraintKey> {
    using Sealed::Sealed;
};

}  // namespace detail

// Validates the T+1 state domains and the optional temporal rows against the model.
// The first failure is returned, under "problem.states" or "problem.temporal"; nothing throws
// for bad input.
// The joint-width overflow test runs first, whether or not temporal rows are present.
// `model` must be a handle made by resolve_model (never null), as for the other intake steps.
// The storage keeps copies of the domains and rows, or shares Frozen ones.
Result<ConstraintHandle> resolve_constraints(std::span<const Domain> states,
                                             const std::optional<TemporalDeclaration>& temporal,
                                             const zkt::model::ModelHandle& model);
Result<ConstraintHandle> resolve_constraints(const numeric::Frozen<std::vector<Domain>>& states,
                                             const numeric::Frozen<std::optional<TemporalDeclaration>>& temporal,
                                             const zkt::model::ModelHandle& model);

}  // namespace zkt::problem
