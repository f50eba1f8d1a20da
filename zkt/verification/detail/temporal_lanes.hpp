#pragma once

// Temporal rows with rows as vector lanes: a group of
// neighbouring rows (eight with AVX-512, four with AVX2) that have the same number of stored
// terms and both ends is summed side by side, each lane adding its own row's terms in their
// stored order (a term's coefficients, columns and history values are read row by row into the
// lanes, which costs less here than gathering them), and its two residuals per row interleaved
// into the order the scalar code writes them. Any other group, the rows after the last group and
// every row on the portable path take the scalar code (unguarded_rows.hpp). Nothing is fused or
// reordered, so every number is the scalar code's.

#include <zkt/numeric/interval.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/detail/column_rows.hpp>
#include <zkt/verification/detail/joint_history.hpp>
#include <zkt/verification/detail/row_finish.hpp>
#include <zkt/verification/detail/unguarded_rows.hpp>

#include <cstddef>
#include <cstdint>

namespace zkt::verification::guarded {

// The joint history of a flat candidate: columns below state_columns are states[column], the
// rest controls[column - state_columns].
struct FlatColumns {
    const double* states;
    const double* controls;
    std::uint64_t state_columns;

    double at(std::uint64_t column) const noexcept {
        return column < state_columns ? states[column] : controls[column - state_columns];
    }
};

// What unguarded_temporal_rows is given, for the rows [first, end) of `csr`, over a history of
// flat arrays (FlatColumns) or of nested vectors (JointHistory).
template <class History>
struct TemporalRows {
    const numeric::detail::CsrData* csr;
    const Interval* bounds;
    History history;
    std::uint64_t lower_code;
    std::uint64_t upper_code;
};

// As unguarded_temporal_rows: writes from c[at] on, returns how many were written, folds their
// guards into `flags`.
std::size_t temporal_lanes(ColumnKernel kernel, const detail::TableColumns& c, std::size_t at,
                           const TemporalRows<FlatColumns>& rows, std::uint64_t first, std::uint64_t end,
                           Tolerances tolerances, RowFlags& flags) noexcept;
std::size_t temporal_lanes(ColumnKernel kernel, const detail::TableColumns& c, std::size_t at,
                           const TemporalRows<JointHistory>& rows, std::uint64_t first, std::uint64_t end,
                           Tolerances tolerances, RowFlags& flags) noexcept;

}  // namespace zkt::verification::guarded
