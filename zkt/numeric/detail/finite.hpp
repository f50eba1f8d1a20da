#pragma once

#include <span>

namespace zkt::numeric {

// True when no value is NaN or infinite (zeros of either sign and subnormals are finite).
bool all_finite(std::span<const double> values) noexcept;

}  // namespace zkt::numeric
