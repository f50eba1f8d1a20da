#pragma once

// The transitions of a run of stages that share their dynamics and their control set, whose
// matrices resolution copied column by column (problem/detail/prepared_rows.hpp), in one call
// for a whole chunk of stages: for each stage its set rows and its dynamics rows are summed eight
// rows to a register (AVX-512) or four (AVX2), each lane adding its row's terms in the order of
// the columns exactly as the scalar code does, and each block of rows is finished in the same
// registers (violation, scale, tolerance and verdict, as row_finish does) and written straight
// into the table, with masked stores for the rows past the last whole block. Nothing is fused or
// reordered, so every number is the scalar code's, bit for bit; nothing is guarded either: the
// guards are gathered into one answer and the caller takes the chunk back when any failed.
//
// The set rows of a matrix with tiles skip the columns whose coefficients are zero in all the
// rows of a block. That changes no bit: a skipped product is an exact zero (the coefficient is
// zero and the candidate's values are finite), which leaves a running sum unchanged unless the sum
// is -0; a set row's sum starts from +0, and under rounding to nearest a sum is -0 only when both
// its terms are, so it never is. Its total of magnitudes gains +0, and a zero coefficient never
// flags an underflow. For the same reason a row with one nonzero coefficient at most sums to
// +0 + a x (and its total to +0 + |a x|), which a block of such rows takes (AVX-512) from one
// permutation or gather of their columns' values.
//
// The portable path has no such kernel: it takes the transitions one at a time.

#include <zkt/verification/detail/column_rows.hpp>
#include <zkt/verification/detail/row_finish.hpp>

#include <cstddef>
#include <cstdint>

namespace zkt::verification::guarded {

// A matrix as the kernel reads it: its padded column-major copy (columns[j * padded + i] is row
// i of column j), its rows and columns, and whether its products must be flagged for underflow
// one by one (otherwise the caller has ruled underflow out).
struct PackedMatrix {
    const double* columns = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t padded = 0;
    bool flag_underflow = true;
    // Its tiles (PreparedRows::tiles), or null: the nonzero columns of each group of eight rows.
    // Only rows whose sums start from +0 skip the other columns (below).
    const std::uint32_t* tiles = nullptr;
    // Its rows' single entries (PreparedRows::entry_columns and entry_values), or null: the one
    // column and coefficient of each row, of which no other coefficient is nonzero. Only rows
    // whose sums start from +0 read them alone.
    const std::uint32_t* entry_columns = nullptr;
    const double* entry_values = nullptr;
};

// Stages [first, first + count): x + s * n is the state of stage first + s (s <= count), u + s * m
// its control. Stage s's residuals are its inequality rows (H u <= h, sited inequality_code + i *
// site_index_step), its equality rows (Aeq u == b, equality_code), then its dynamics rows
// (x' == offset + A x + B u, dynamics_code), written one stage after another. With n = 0 there
// are no dynamics rows and x is not read: a run of stages' set rows alone, u the points they read
// (the states of a run of state sets).
struct DenseStages {
    const double* x;
    const double* u;
    std::size_t n;
    std::size_t m;
    std::size_t count;
    std::uint64_t first;
    PackedMatrix H;
    const double* h;
    PackedMatrix Aeq;
    const double* b;
    PackedMatrix A;
    PackedMatrix B;
    const double* offset;
    std::uint64_t inequality_code;
    std::uint64_t equality_code;
    std::uint64_t dynamics_code;
};

// Whether dense_stages has a kernel for `kernel` (not the portable one).
bool dense_stages_available(ColumnKernel kernel) noexcept;

// Writes the stages' residuals at target.columns[target.at ...] and returns whether every guard
// held and whether any residual was unsatisfied. Requires dense_stages_available(kernel).
RowVerdict dense_stages(ColumnKernel kernel, const RowTarget& target, const DenseStages& stages,
                        Tolerances tolerances) noexcept;

}  // namespace zkt::verification::guarded
