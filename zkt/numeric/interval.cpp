#include <zkt/numeric/interval.hpp>

#include <cmath>

namespace zkt {

bool is_valid(const Interval& interval) noexcept {
    if (interval.lower && !std::isfinite(*interval.lower)) return false;
    if (interval.upper && !std::isfinite(*interval.upper)) return false;
    return !(interval.lower && interval.upper && *interval.lower > *interval.upper);
}

}  // namespace zkt
