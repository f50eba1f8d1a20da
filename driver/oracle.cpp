#include "oracle.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <string_view>

namespace zkt::driver {

namespace {

struct ExpectedResidual {
    std::string_view field;
    double violation;
    double scale;
    bool satisfied;
};

constexpr std::array<ExpectedResidual, 10> valid_residuals{{
    {"initial[0]", 0.0, 0.0, true},
    {"states[0].singleton[0]", 0.0, 0.0, true},
    {"states[2].singleton[0]", 0.0, 1.0, true},
    {"controls[0].inequalities[0]", 0.0, 1.0, true},
    {"controls[0].inequalities[1]", 0.0, 0.25, true},
    {"dynamics[0][0]", 0.0, 0.25, true},
    {"controls[1].inequalities[0]", 0.0, 1.0, true},
    {"controls[1].inequalities[1]", 0.0, 0.75, true},
    {"dynamics[1][0]", 0.0, 1.0, true},
    {"objective", 0.0, 1.0, true},
}};

constexpr std::array<ExpectedResidual, 10> violating_residuals{{
    {"initial[0]", 0.0, 0.0, true},
    {"states[0].singleton[0]", 0.0, 0.0, true},
    {"states[2].singleton[0]", 0.0, 1.0, true},
    {"controls[0].inequalities[0]", 0.0, 1.0, true},
    {"controls[0].inequalities[1]", 0.0, 0.25, true},
    {"dynamics[0][0]", 0.0, 0.25, true},
    {"controls[1].inequalities[0]", 0.25, 1.25, false},
    {"controls[1].inequalities[1]", 0.0, 1.25, true},
    {"dynamics[1][0]", 0.5, 1.5, false},
    {"objective", 0.0, 1.0, true},
}};

// The oracle's own tolerance constants, independent of the options passed to the verifier.
constexpr double oracle_absolute_tolerance = 1e-8;
constexpr double oracle_relative_tolerance = 1e-8;
constexpr double oracle_tolerance_slack = 1e-20;

constexpr std::uint64_t status_number(verification::VerificationStatus status) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(status));
}

}  // namespace

std::uint64_t observation_hash(const verification::TrajectoryVerification& result) noexcept {
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t h = result.residuals.size() + 17 * status_number(result.feasibility) +
                      29 * status_number(result.objective) + 37 * status_number(result.optimality) +
                      31 * status_number(result.completeness) + 41 * status_number(result.validated);
    if (result.recomputed_objective) h ^= std::bit_cast<std::uint64_t>(*result.recomputed_objective);
    for (const auto& residual : result.residuals) {
        for (const char c : residual.field) {
            h *= prime;
            h ^= static_cast<unsigned char>(c);
        }
        h *= prime;
        h ^= std::bit_cast<std::uint64_t>(residual.violation);
        h *= prime;
        h ^= std::bit_cast<std::uint64_t>(residual.scale);
        h *= prime;
        h ^= static_cast<std::uint64_t>(residual.satisfied ? 1 : 0) ^ std::bit_cast<std::uint64_t>(residual.tolerance);
    }
    return h;
}

bool matches_literal_oracle(const verification::TrajectoryVerification& result, bool is_violating) noexcept {
    using verification::VerificationStatus;
    if (result.bindings != VerificationStatus::numerical_pass) return false;
    const auto expected_feasibility = is_violating ? VerificationStatus::violation : VerificationStatus::numerical_pass;
    if (result.feasibility != expected_feasibility) return false;
    if (result.objective != VerificationStatus::numerical_pass) return false;
    if (result.optimality != VerificationStatus::unsupported || result.completeness != VerificationStatus::unsupported ||
        result.validated != VerificationStatus::unsupported) {
        return false;
    }
    if (!result.recomputed_objective || *result.recomputed_objective != 1.0) return false;
    if (result.stop_reason != verification::StopReason{0}) return false;
    const auto& expected = is_violating ? violating_residuals : valid_residuals;
    if (result.residuals.size() != expected.size()) return false;
    for (std::size_t row = 0; row < expected.size(); ++row) {
        const auto& actual = result.residuals[row];
        const auto& wanted = expected[row];
        if (std::string_view(actual.field) != wanted.field) return false;
        if (actual.violation != wanted.violation || actual.scale != wanted.scale) return false;
        if (actual.satisfied != wanted.satisfied) return false;
        if (!std::isfinite(actual.tolerance)) return false;
        const double expected_tolerance = wanted.scale * oracle_relative_tolerance + oracle_absolute_tolerance;
        if (!(std::fabs(actual.tolerance - expected_tolerance) <= oracle_tolerance_slack)) return false;
    }
    return true;
}

}  // namespace zkt::driver
