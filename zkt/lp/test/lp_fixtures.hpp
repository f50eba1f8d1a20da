#pragma once

#include <zkt/lp/linear_program.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zkt::lp::testing {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// minimise x0 - x1 + 0.5 subject to x0 + 2 x1 = 1, x >= 0.
inline LinearProgramDeclaration small_declaration() {
    LinearProgramDeclaration declaration;
    declaration.problem_id = "zkt.problem.v1.sha256:abc";
    declaration.program_id = "membership:states[1]";
    declaration.objective = {1.0, -1.0};
    declaration.offset = 0.5;
    declaration.matrix = numeric::CsrMatrixDeclaration{1, 2, {0, 2}, {0, 1}, {1.0, 2.0}};
    declaration.variable_bounds = {Interval{0.0, std::nullopt}, Interval{0.0, std::nullopt}};
    declaration.row_bounds = {Interval{1.0, 1.0}};
    return declaration;
}

inline LinearProgram build(const LinearProgramDeclaration& declaration) {
    LinearProgramResult result = LinearProgram::create(declaration);
    if (result.index() != 0) {
        const Diagnostic& first = std::get<1>(result).front();
        ADD_FAILURE() << "unexpected rejection " << first.field << ": " << first.message;
    }
    return std::get<0>(std::move(result));
}

inline LinearProgram small_program() { return build(small_declaration()); }

inline void expect_single(const DiagnosticList& findings, DiagnosticCode code, std::string_view field,
                          std::string_view message) {
    ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? std::string("no finding") : findings.back().field);
    EXPECT_EQ(findings.front().code, code);
    EXPECT_EQ(findings.front().field, field);
    EXPECT_EQ(findings.front().message, message);
}

}  // namespace zkt::lp::testing
