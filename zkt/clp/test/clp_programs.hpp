#pragma once

// Small linear programs for the CLP provider's tests, written as dense rows.

#include <zkt/lp/linear_program.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zkt::clp::testing {

inline constexpr std::optional<double> none = std::nullopt;

inline Interval between(std::optional<double> lower, std::optional<double> upper) { return Interval{lower, upper}; }
inline Interval nonnegative() { return Interval{0.0, std::nullopt}; }
inline Interval fixed(double value) { return Interval{value, value}; }

struct DenseProgram {
    std::vector<double> objective;
    double offset = 0.0;
    std::vector<std::vector<double>> rows;  // each of objective.size() entries
    std::vector<Interval> variables;
    std::vector<Interval> row_bounds;
    std::string program_id = "program";
};

inline LinearProgram make_program(const DenseProgram& dense) {
    lp::LinearProgramDeclaration declaration;
    declaration.problem_id = "problem";
    declaration.program_id = dense.program_id;
    declaration.objective = dense.objective;
    declaration.offset = dense.offset;
    declaration.matrix.rows = dense.rows.size();
    declaration.matrix.cols = dense.objective.size();
    declaration.matrix.offsets.push_back(0);
    for (const auto& row : dense.rows) {
        for (std::uint64_t j = 0; j < row.size(); ++j) {
            if (row[j] != 0.0) {
                declaration.matrix.indices.push_back(j);
                declaration.matrix.values.push_back(row[j]);
            }
        }
        declaration.matrix.offsets.push_back(declaration.matrix.indices.size());
    }
    declaration.variable_bounds = dense.variables;
    declaration.row_bounds = dense.row_bounds;
    auto created = LinearProgram::create(declaration);
    if (created.index() != 0) throw std::runtime_error("test program rejected");
    return std::get<0>(std::move(created));
}

// Membership of x in the hull of the points 0 and 1 on the line: weights w0, w1 >= 0,
// w1 = x and w0 + w1 = 1. Solvable for x in [0, 1], infeasible otherwise.
inline LinearProgram segment_membership(double x) {
    return make_program(DenseProgram{{0.0, 0.0},
                                     0.0,
                                     {{0.0, 1.0}, {1.0, 1.0}},
                                     {nonnegative(), nonnegative()},
                                     {fixed(x), fixed(1.0)}});
}

// max sum c_j x_j over a dense random packing A x <= 1, x >= 0 (as a minimisation):
// a program that takes CLP hundreds of iterations and a second or more.
inline LinearProgram slow_program(std::uint64_t size) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> coefficient(0.1, 1.0);
    lp::LinearProgramDeclaration declaration;
    declaration.problem_id = "problem";
    declaration.program_id = "slow";
    declaration.matrix.rows = size;
    declaration.matrix.cols = size;
    declaration.matrix.offsets.reserve(size + 1);
    declaration.matrix.indices.reserve(size * size);
    declaration.matrix.values.reserve(size * size);
    declaration.matrix.offsets.push_back(0);
    for (std::uint64_t i = 0; i < size; ++i) {
        for (std::uint64_t j = 0; j < size; ++j) {
            declaration.matrix.indices.push_back(j);
            declaration.matrix.values.push_back(coefficient(generator));
        }
        declaration.matrix.offsets.push_back(declaration.matrix.indices.size());
    }
    for (std::uint64_t j = 0; j < size; ++j) declaration.objective.push_back(-coefficient(generator));
    declaration.variable_bounds.assign(size, nonnegative());
    declaration.row_bounds.assign(size, between(none, 1.0));
    auto created = LinearProgram::create(declaration);
    if (created.index() != 0) throw std::runtime_error("slow program rejected");
    return std::get<0>(std::move(created));
}

}  // namespace zkt::clp::testing
