#pragma once

// What row sums need of a validated matrix (its storage, strides and smallest coefficient
// magnitude), looked up once for every row and every stage that applies it rather than at
// each row. Plain data over the matrix's storage, so that a resolved problem can keep the
// rows of the matrices it applies most and every verification read them as they are.

#include <zkt/numeric/matrix.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <variant>

namespace zkt::numeric::detail {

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

// Matrices with fewer rows are never summed in blocks, so they need no underflow bound.
inline constexpr std::size_t matrix_block_rows = 4;

// Deliberately without member initializers: the caches that hold these (one per dynamics matrix,
// two per polyhedron) are filled before they are read, and zeroing them would cost every
// verification a block of stores. matrix_rows() sets every member.
struct MatrixRows {
    const MatrixHandle* matrix;  // for the term-by-term path
    std::uint64_t rows;
    std::uint64_t cols;
    const double* values;  // dense storage; null for a sparse matrix
    std::size_t row_stride;
    std::size_t col_stride;
    const CsrData* csr;
    // The smallest nonzero |coefficient| of a dense matrix with rows enough for a block, to
    // rule underflow out for whole blocks (0 otherwise: each product is then flagged).
    double smallest;
};

// `matrix` must outlive the result.
inline MatrixRows matrix_rows(const MatrixHandle& matrix) {
    MatrixRows out{};
    out.matrix = &matrix;
    const auto& data = matrix.storage()->data;
    if (const auto* dense = std::get_if<DenseData>(&data)) {
        out.rows = dense->rows;
        out.cols = dense->cols;
        out.values = dense->values.data();
        out.row_stride = static_cast<std::size_t>(dense->row_stride);
        out.col_stride = static_cast<std::size_t>(dense->col_stride);
        if (out.rows >= matrix_block_rows) {
            out.smallest = smallest_nonzero_magnitude(dense->values.span());
        }
    } else {
        const auto& csr = std::get<CsrData>(data);
        out.rows = csr.rows;
        out.cols = csr.cols;
        out.csr = &csr;
    }
    return out;
}

}  // namespace zkt::numeric::detail
