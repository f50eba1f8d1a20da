#pragma once

// Bit-for-bit comparisons of verification results, and one matrix in each of its storages, for
// the tests that compare two ways of verifying.

#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/verification_result.hpp>

#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zkt::verification::test {

inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The index and names of the first residual in which two lists differ, or the empty text.
inline std::string residuals_difference(const std::vector<Residual>& a, const std::vector<Residual>& b) {
    if (a.size() != b.size()) return "residual count";
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Residual& x = a[i];
        const Residual& y = b[i];
        if (x.field != y.field || !same_bits(x.violation, y.violation) || !same_bits(x.scale, y.scale) ||
            !same_bits(x.tolerance, y.tolerance) || x.satisfied != y.satisfied)
            return "residual " + std::to_string(i) + " " + x.field + " / " + y.field;
    }
    return {};
}

enum class Storage { row_major, column_major, sparse };

// The rows x cols matrix of `values` (row-major) in the given storage; a sparse one keeps
// only the nonzero entries.
inline numeric::MatrixHandle stored_as(Storage storage, std::uint64_t rows, std::uint64_t cols,
                                       const std::vector<double>& values) {
    if (storage == Storage::sparse) {
        numeric::CsrMatrixDeclaration csr{rows, cols, {0}, {}, {}};
        for (std::uint64_t i = 0; i < rows; ++i) {
            for (std::uint64_t j = 0; j < cols; ++j) {
                if (values[i * cols + j] != 0.0) {
                    csr.indices.push_back(j);
                    csr.values.push_back(values[i * cols + j]);
                }
            }
            csr.offsets.push_back(csr.indices.size());
        }
        return std::get<numeric::MatrixHandle>(numeric::make_csr_matrix(csr));
    }
    if (storage == Storage::column_major && rows * cols != 0) {
        std::vector<double> columns(values.size());
        for (std::uint64_t i = 0; i < rows; ++i)
            for (std::uint64_t j = 0; j < cols; ++j) columns[j * rows + i] = values[i * cols + j];
        return std::get<numeric::MatrixHandle>(numeric::make_strided_matrix(
            {columns.data(), columns.size(), rows, cols, 1, static_cast<std::int64_t>(rows),
             numeric::DenseLayout::column_major}));
    }
    return std::get<numeric::MatrixHandle>(numeric::make_dense_matrix({rows, cols, values}));
}

}  // namespace zkt::verification::test
