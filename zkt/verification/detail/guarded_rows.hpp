#pragma once

// Guarded inner products of many rows, for the checks that apply matrices to vectors row by
// row (dynamics, set rows).
//
// Neighbouring rows are summed side by side, each in its own order of operations, so that
// their additions overlap instead of each waiting on the one before; every sum and total is
// therefore the one the term-by-term guarded arithmetic forms, bit for bit. Failures are looked
// for once per block of rows: a nonfinite value anywhere in a row's running sum, total or
// products leaves its final sum or total nonfinite (infinity and NaN absorb every later
// addition), and a nonzero product that underflowed to zero is either flagged as it is formed
// or ruled out for the whole matrix and vector beforehand. A block in which anything failed is
// computed again row by row with the term-by-term guards, so that the stop falls on the same
// product with the same message, after the same residuals. When a stop can be requested
// (cancellation or deadline) every row takes the term-by-term path, which tests for a stop
// before each product.

#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/detail/context.hpp>
#include <zkt/verification/detail/smallest_magnitudes.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <variant>

namespace zkt::verification {

// One matrix applied to one vector within a row's sum: the terms M[i][j] * x[j] for every
// coordinate j of x, in order (a sparse row's absent entries contribute zero products).
struct RowProduct {
    const numeric::MatrixHandle* matrix = nullptr;
    std::span<const double> x;
};

namespace guarded {

inline constexpr std::size_t block_rows = 4;
// Rows with fewer terms than this are summed term by term.
inline constexpr std::uint64_t block_terms = 4;

template <std::size_t R>
struct RowBlock {
    std::array<double, R> sum{};
    std::array<double, R> total{};

    bool finite() const noexcept {
        bool ok = true;
        for (std::size_t r = 0; r < R; ++r) {
            ok = ok && std::isfinite(sum[r]) && std::isfinite(total[r]);
        }
        return ok;
    }
};

// Adds the terms first_row[r * row_stride + j * col_stride] * x[j], j < count, to row r of the
// block, each row in the order of j. Returns false when a product of two nonzero factors came
// out zero; with `flag_underflow` false the caller has ruled that out.
template <std::size_t R, bool flag_underflow>
bool add_dense(RowBlock<R>& block, const double* first_row, std::size_t row_stride, std::size_t col_stride,
               const double* x, std::size_t count) noexcept {
    std::array<double, R> sum = block.sum;
    std::array<double, R> total = block.total;
    bool underflow = false;
    for (std::size_t j = 0; j < count; ++j) {
        const double v = x[j];
        const double* column = first_row + j * col_stride;
        for (std::size_t r = 0; r < R; ++r) {
            const double a = column[r * row_stride];
            const double t = a * v;
            sum[r] = sum[r] + t;
            total[r] = total[r] + std::fabs(t);
            if constexpr (flag_underflow) {
                if (t == 0.0) [[unlikely]] {
                    underflow = underflow || (a != 0.0 && v != 0.0);
                }
            }
        }
    }
    block.sum = sum;
    block.total = total;
    return !underflow;
}

// Row `row` of a sparse matrix: every coordinate of x in order, absent entries as zeros.
inline bool add_sparse(double& sum_out, double& total_out, const numeric::detail::CsrData& csr, std::uint64_t row,
                       std::span<const double> x) noexcept {
    const std::uint64_t count = std::min<std::uint64_t>(x.size(), csr.cols);
    std::uint64_t k = csr.offsets[row];
    const std::uint64_t end = csr.offsets[row + 1];
    double sum = sum_out;
    double total = total_out;
    bool underflow = false;
    for (std::uint64_t j = 0; j < count; ++j) {
        double a = 0.0;
        if (k < end && csr.indices[k] == j) {
            a = csr.values[k];
            ++k;
        }
        const double v = x[j];
        const double t = a * v;
        sum = sum + t;
        total = total + std::fabs(t);
        if (t == 0.0) [[unlikely]] {
            underflow = underflow || (a != 0.0 && v != 0.0);
        }
    }
    sum_out = sum;
    total_out = total;
    return !underflow;
}

// How one product is summed: its dense storage (null for a sparse matrix) and whether its
// products must be flagged for underflow one by one.
struct Plan {
    const double* values;
    std::size_t row_stride;
    std::size_t col_stride;
    const numeric::detail::CsrData* csr;
    std::span<const double> x;
    std::size_t count;
    bool flag_underflow;
};

inline Plan plan(VerificationContext& context, const RowProduct& product) {
    const auto& data = product.matrix->storage()->data;
    const auto* dense = std::get_if<numeric::detail::DenseData>(&data);
    if (dense == nullptr) {
        return Plan{nullptr, 0, 0, &std::get<numeric::detail::CsrData>(data), product.x, 0, true};
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(product.x.size(), dense->cols));
    bool flag_underflow = true;
    if (count != 0) {
        const double smallest = context.smallest_magnitudes().of(dense, dense->values);
        flag_underflow = !underflow_impossible(smallest, smallest_nonzero_magnitude(product.x.first(count)));
    }
    return Plan{dense->values.data(), static_cast<std::size_t>(dense->row_stride),
                static_cast<std::size_t>(dense->col_stride), nullptr, product.x, count, flag_underflow};
}

template <std::size_t R>
bool add_rows(RowBlock<R>& block, const Plan& p, std::uint64_t first) noexcept {
    if (p.csr == nullptr) {
        if (p.count == 0) {
            return true;
        }
        // Validated storage holds every addressed coefficient, so these offsets are in range.
        const double* first_row = p.values + static_cast<std::size_t>(first) * p.row_stride;
        return p.flag_underflow ? add_dense<R, true>(block, first_row, p.row_stride, p.col_stride, p.x.data(), p.count)
                                : add_dense<R, false>(block, first_row, p.row_stride, p.col_stride, p.x.data(), p.count);
    }
    bool ok = true;
    for (std::size_t r = 0; r < R && ok; ++r) {
        ok = add_sparse(block.sum[r], block.total[r], *p.csr, first + r, p.x);
    }
    return ok;
}

}  // namespace guarded

// For each row i < rows, in order: {sum, total} = start(i); the guarded terms of every product
// in turn; then finish(i, sum, total), which makes the row's own checks and records its
// residual. Each matrix has at least `rows` rows.
template <std::size_t K, class Start, class Finish>
void guarded_rows(VerificationContext& context, std::uint64_t rows, const std::array<RowProduct, K>& products,
                  Start&& start, Finish&& finish) {
    const auto exact_row = [&](std::uint64_t i) {
        auto [sum, total] = start(i);
        for (const RowProduct& product : products) {
            context.accumulate_row(sum, total, *product.matrix, i, product.x);
        }
        finish(i, sum, total);
    };
    std::uint64_t terms = 0;
    for (const RowProduct& product : products) {
        terms += product.x.size();
    }
    std::uint64_t i = 0;
    // Short rows gain nothing from blocks; with a possible stop every term is tested for it.
    if (rows >= guarded::block_rows && terms >= guarded::block_terms && !context.stop_possible()) {
        std::array<guarded::Plan, K> plans;
        for (std::size_t k = 0; k < K; ++k) {
            plans[k] = guarded::plan(context, products[k]);
        }
        constexpr std::size_t R = guarded::block_rows;
        for (; rows - i >= R; i += R) {
            guarded::RowBlock<R> block;
            for (std::size_t r = 0; r < R; ++r) {
                std::tie(block.sum[r], block.total[r]) = start(i + r);
            }
            bool ok = true;
            for (std::size_t k = 0; k < K && ok; ++k) {
                ok = guarded::add_rows(block, plans[k], i);
            }
            if (ok && block.finite()) {
                for (std::size_t r = 0; r < R; ++r) {
                    finish(i + r, block.sum[r], block.total[r]);
                }
            } else {
                for (std::size_t r = 0; r < R; ++r) {
                    exact_row(i + r);
                }
            }
        }
    }
    for (; i < rows; ++i) {
        exact_row(i);
    }
}

}  // namespace zkt::verification
