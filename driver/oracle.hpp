#pragma once

#include <zkt/verification/verification_result.hpp>

#include <cstdint>

namespace zkt::driver {

// Fold of a result's statuses, objective and residuals (FNV-style, wrapping).
std::uint64_t observation_hash(const verification::TrajectoryVerification& result) noexcept;

// The fixed expected answer for the built-in candidates; any label other than
// "violating" expects the valid candidate's answer.
bool matches_literal_oracle(const verification::TrajectoryVerification& result, bool is_violating) noexcept;

}  // namespace zkt::driver
