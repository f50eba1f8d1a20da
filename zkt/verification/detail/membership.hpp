#pragma once

// Membership of one candidate point in one stage domain, one residual per scalar condition.
// Residuals are sited at the stage (their names read "states[2]" or "controls[0]" with the
// suffixes ".singleton", ".inequalities" and ".equalities" and the coordinate or row index);
// diagnostics are given the stage's name. `point` has the domain's dimension (the caller has
// checked the shapes).

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/problem/domain.hpp>
#include <zkt/sets/handle.hpp>
#include <zkt/verification/detail/context.hpp>

#include <span>
#include <string_view>

namespace zkt::verification {

inline constexpr std::string_view empty_domain_message = "point belongs to an empty domain";
inline constexpr std::string_view empty_hull_message = "empty vertex hull has no member";
inline constexpr std::string_view unknown_representation_message = "unknown set representation";
inline constexpr std::string_view hull_needs_provider_message = "V membership needs an admitted LP provider";

void check_domain_membership(VerificationContext& context, const problem::Domain& domain,
                             std::span<const double> point, const StageRef& stage);

// stage.singleton[i] for each coordinate: candidate point[i] against reference[i] (a point
// domain, or a set of one point). Reads no stage name.
void check_point_membership(VerificationContext& context, std::span<const double> point,
                            std::span<const double> reference, const StageRef& stage);

// A payload that cannot be opened keeps its diagnostic and marks the stage unsupported.
void check_set_membership(VerificationContext& context, const sets::SetHandle& set, std::span<const double> point,
                          const StageRef& stage);

// check_set_membership of a set whose handle was opened already (the stage runs of a resolved
// problem keep what resolution opened).
void check_opened_set_membership(VerificationContext& context, const sets::detail::Storage& storage,
                                 std::span<const double> point, const StageRef& stage);

// One residual per row of `rows`: M[i] x <= r[i] (inequalities) or M[i] x = r[i].
void check_rows(VerificationContext& context, const numeric::MatrixHandle& rows, const numeric::VectorHandle& rhs,
                bool equalities, std::span<const double> point, const StageRef& stage);

// How many residuals a membership check of this domain records when it runs to its end
// (0 for a domain that cannot be opened or needs no residual). Used to size the residual list.
std::uint64_t planned_membership_residuals(const problem::Domain& domain) noexcept;

}  // namespace zkt::verification
