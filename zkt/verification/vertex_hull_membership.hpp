#pragma once

// Membership in a nonempty vertex hull, decided through the verification's LP query runner.

#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/context.hpp>

#include <span>
#include <string_view>

namespace zkt::verification {

// Called only for a hull with at least one vertex (rows of `vertices`) and only when the
// context holds a query runner. Records its own residuals and diagnostics (none of them
// counts towards violation_seen), sets unsupported_seen when membership can be neither
// established nor refuted, and may stop the verification.
void check_vertex_hull_membership(VerificationContext& context, const numeric::MatrixHandle& vertices,
                                  const numeric::MatrixHandle& rays, std::span<const double> point,
                                  std::string_view path);

}  // namespace zkt::verification
