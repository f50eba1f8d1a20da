#include <zkt/numeric/detail/finite.hpp>

#include <cmath>
#include <cstddef>
#include <limits>

namespace zkt::numeric {

bool all_finite(std::span<const double> values) noexcept {
    // |x| <= DBL_MAX fails exactly for infinities and NaN. A block is tested without an exit
    // inside it, so that the compiler tests it with a few vector instructions.
    constexpr double largest = std::numeric_limits<double>::max();
    constexpr std::size_t block = 16;
    const double* data = values.data();
    const std::size_t count = values.size();
    std::size_t i = 0;
    for (; i + block <= count; i += block) {
        unsigned finite = 1;
        for (std::size_t k = 0; k < block; ++k) {
            finite &= static_cast<unsigned>(std::fabs(data[i + k]) <= largest);
        }
        if (finite == 0) return false;
    }
    for (; i < count; ++i) {
        if (!(std::fabs(data[i]) <= largest)) return false;
    }
    return true;
}

}  // namespace zkt::numeric
