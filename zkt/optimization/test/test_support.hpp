#pragma once

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/result.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zkt::optimization::test {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// The failure a factory is expected to report: a diagnostic or an arithmetic failure.
using Failure = std::variant<Diagnostic, ArithmeticFailure>;

inline Failure diag(DiagnosticCode code, std::string field, std::string message) {
    return Diagnostic{code, std::move(field), std::move(message)};
}

inline Failure arithmetic(std::string message) {
    return ArithmeticFailure{2, std::move(message)};
}

inline const std::string check_failure_message = "Nonrepresentable objective arithmetic or eigensolver failure.";

// The failure held by an arithmetic result, or nothing when it holds a value.
template <class T>
std::optional<Failure> failure_of(const ArithmeticResult<T>& result) {
    if (result.index() == 1) {
        return Failure{std::get<1>(result)};
    }
    if (result.index() == 2) {
        return Failure{std::get<2>(result)};
    }
    return std::nullopt;
}

inline std::string describe(const Failure& failure) {
    if (const auto* d = std::get_if<Diagnostic>(&failure)) {
        return "diagnostic{" + std::to_string(static_cast<int>(d->code)) + ", " + d->field + ", " + d->message + "}";
    }
    const auto& a = std::get<ArithmeticFailure>(failure);
    return "arithmetic{" + std::to_string(a.code) + ", " + a.message + "}";
}

inline numeric::DenseMatrixDeclaration dense(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    return numeric::DenseMatrixDeclaration{rows, cols, std::move(values)};
}

inline numeric::MatrixHandle matrix(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    auto made = numeric::make_dense_matrix(dense(rows, cols, std::move(values)));
    EXPECT_EQ(made.index(), 0u);
    return std::get<0>(made);
}

}  // namespace zkt::optimization::test
