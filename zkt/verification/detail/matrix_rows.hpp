#pragma once

// What the row sums need of a validated matrix (its storage, strides and smallest coefficient
// magnitude), looked up once for every row and every stage that applies it rather than at
// each row.

#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/detail/smallest_magnitudes.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace zkt::verification {

// Matrices with fewer rows are never summed in blocks, so they need no underflow bound.
inline constexpr std::size_t matrix_block_rows = 4;

// Deliberately without member initializers: the caches that hold these (one per dynamics matrix,
// two per polyhedron) are filled before they are read, and zeroing them would cost every
// verification a block of stores. matrix_rows() sets every member.
struct MatrixRows {
    const numeric::MatrixHandle* matrix;  // for the term-by-term path
    std::uint64_t rows;
    std::uint64_t cols;
    const double* values;  // dense storage; null for a sparse matrix
    std::size_t row_stride;
    std::size_t col_stride;
    const numeric::detail::CsrData* csr;
    // The smallest nonzero |coefficient| of a dense matrix with rows enough for a block, to
    // rule underflow out for whole blocks (0 otherwise: each product is then flagged).
    double smallest;
};

// `matrix` must outlive the result.
inline MatrixRows matrix_rows(const numeric::MatrixHandle& matrix) {
    MatrixRows out{};
    out.matrix = &matrix;
    const auto& data = matrix.storage()->data;
    if (const auto* dense = std::get_if<numeric::detail::DenseData>(&data)) {
        out.rows = dense->rows;
        out.cols = dense->cols;
        out.values = dense->values.data();
        out.row_stride = static_cast<std::size_t>(dense->row_stride);
        out.col_stride = static_cast<std::size_t>(dense->col_stride);
        if (out.rows >= matrix_block_rows) {
            out.smallest = smallest_nonzero_magnitude(dense->values.span());
        }
    } else {
        const auto& csr = std::get<numeric::detail::CsrData>(data);
        out.rows = csr.rows;
        out.cols = csr.cols;
        out.csr = &csr;
    }
    return out;
}

// The rows of the two H-polyhedra a verification applied last (commonly one control set for
// every stage and one state set), keyed by the address of their immutable data, which
// outlives the verification.
class PolyhedronRows {
public:
    struct Entry {
        const void* key = nullptr;  // null: the entry holds nothing yet (its rows are unset)
        MatrixRows inequalities;
        MatrixRows equalities;
    };

    // `H` and `A` are the polyhedron's matrices; `key` identifies the polyhedron.
    const Entry& of(const void* key, const numeric::MatrixHandle& H, const numeric::MatrixHandle& A) {
        if (entries_[0].key == key) {
            return entries_[0];
        }
        if (entries_[1].key == key) {
            std::swap(entries_[0], entries_[1]);
            return entries_[0];
        }
        if (entries_[0].key != nullptr) {
            entries_[1] = entries_[0];
        }
        entries_[0] = Entry{key, matrix_rows(H), matrix_rows(A)};
        return entries_[0];
    }

private:
    std::array<Entry, 2> entries_;
};

}  // namespace zkt::verification
