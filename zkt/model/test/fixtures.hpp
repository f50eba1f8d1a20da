#pragma once

// Small builders shared by the model tests.

#include <zkt/model/model.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zkt::model::test {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

inline numeric::DenseMatrixDeclaration dense(std::uint64_t rows, std::uint64_t cols, double fill) {
    return numeric::DenseMatrixDeclaration{rows, cols, std::vector<double>(rows * cols, fill)};
}

// Coefficients of the right shapes for (n, m, p), every entry equal to `fill`.
inline DynamicsCoefficients dynamics_set(std::uint64_t n, std::uint64_t m, std::uint64_t p, double fill = 1.0) {
    return DynamicsCoefficients{dense(n, n, fill), dense(n, m, fill), dense(n, p, fill),
                                std::vector<double>(n, fill)};
}

// Observation coefficients with r outputs, q errors and zero feedthrough.
inline ObservationCoefficients observation_set(std::uint64_t r, std::uint64_t q, std::uint64_t n, std::uint64_t m,
                                               std::uint64_t p) {
    return ObservationCoefficients{dense(r, n, 1.0), dense(r, m, 0.0), dense(r, p, 0.0), dense(r, q, 1.0),
                                   std::vector<double>(r, 0.0)};
}

inline EventPosition at_state(std::uint64_t stage) { return EventPosition{stage, EventPhase::state_time}; }
inline EventPosition at_end(std::uint64_t stage) { return EventPosition{stage, EventPhase::transition_end}; }

// Observes x(k) at its state time, available at once, no feedthrough.
inline ObservationSample plain_sample(std::uint64_t k) {
    return ObservationSample{k, at_state(k), at_state(k), std::nullopt};
}

struct Expected {
    DiagnosticCode code;
    std::string field;
    std::string message;
};

template <class T>
void expect_failure(const Result<T>& result, const Expected& expected) {
    ASSERT_EQ(result.index(), 1u) << "expected a diagnostic";
    const Diagnostic& diagnostic = std::get<1>(result);
    EXPECT_EQ(diagnostic.code, expected.code);
    EXPECT_EQ(diagnostic.field, expected.field);
    EXPECT_EQ(diagnostic.message, expected.message);
}

}  // namespace zkt::model::test
