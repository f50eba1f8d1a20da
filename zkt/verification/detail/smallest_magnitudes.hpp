#pragma once

// The bound that rules out underflow for a whole block of products: the smallest nonzero
// magnitudes of the coefficients and of the coordinates.

#include <zkt/numeric/detail/matrix_rows.hpp>

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace zkt::verification {

using numeric::detail::smallest_nonzero_magnitude;

// Whether no product of a nonzero coefficient and a nonzero coordinate can underflow to zero,
// given the smallest nonzero magnitude of each: the smallest such product is then at least the
// smallest normal number, far above half the smallest subnormal, below which alone a product
// rounds to zero.
inline bool underflow_impossible(double smallest_coefficient, double smallest_coordinate) noexcept {
    return smallest_coefficient * smallest_coordinate >= std::numeric_limits<double>::min();
}

}  // namespace zkt::verification
