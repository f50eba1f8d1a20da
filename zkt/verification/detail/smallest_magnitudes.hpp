#pragma once

// The bound that rules out underflow for a whole block of products: the smallest nonzero
// magnitudes of the coefficients and of the coordinates.

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace zkt::verification {

// The smallest nonzero |v| among `values`; +infinity when there is none.
// A NaN is passed over. Written so that the compiler can keep several lanes at once.
inline double smallest_nonzero_magnitude(std::span<const double> values) noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double smallest = infinity;
    for (const double v : values) {
        const double magnitude = v == 0.0 ? infinity : std::fabs(v);
        smallest = magnitude < smallest ? magnitude : smallest;
    }
    return smallest;
}

// Whether no product of a nonzero coefficient and a nonzero coordinate can underflow to zero,
// given the smallest nonzero magnitude of each: the smallest such product is then at least the
// smallest normal number, far above half the smallest subnormal, below which alone a product
// rounds to zero.
inline bool underflow_impossible(double smallest_coefficient, double smallest_coordinate) noexcept {
    return smallest_coefficient * smallest_coordinate >= std::numeric_limits<double>::min();
}

}  // namespace zkt::verification
