#include <zkt/numeric/lp_support.hpp>

#include <cmath>

namespace zkt {

namespace {
bool finite_nonnegative(double value) noexcept { return std::isfinite(value) && value >= 0.0; }
}  // namespace

bool is_valid(const LPSupport& support) noexcept {
    switch (support.index()) {
        case 1: {
            const auto& numerical = std::get<1>(support);
            return finite_nonnegative(numerical.first_measure) && finite_nonnegative(numerical.second_measure) &&
                   finite_nonnegative(numerical.third_measure) && !numerical.label.empty();
        }
        case 2: {
            const auto& symbolic = std::get<2>(support);
            return !symbolic.source.empty() && !symbolic.reference.empty();
        }
        case 3: {
            const auto& certificate = std::get<3>(support);
            return !certificate.source.empty() && !certificate.reference.empty();
        }
        default:
            return true;
    }
}

bool is_supported(const LPSupport& support) noexcept { return support.index() == 1 || support.index() == 2; }

}  // namespace zkt
