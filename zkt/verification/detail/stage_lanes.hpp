#pragma once

// The transitions of a problem with one state and one control, with stages as vector lanes: a
// run of stages that share their dynamics and their control set has the same few rows at every
// stage, so that eight stages (AVX-512) or four (AVX2) are computed side by side, one lane per
// stage, each lane making exactly the operations the scalar code makes for its stage. The
// residuals are then interleaved in registers into the order the scalar code writes them (a
// stage's control rows, then its dynamics row, stage after stage). The stages past the last
// whole group, and every stage on the portable path, take the scalar code itself. Nothing is
// fused or reordered, so every number is the scalar code's, bit for bit.
//
// Nothing is guarded here: the guards of every residual (a nonfinite difference, total or
// tolerance, a product of nonzero factors that underflowed, an underflowed product of the
// relative tolerance and the scale) are gathered into one answer, and the caller takes the
// stages back for the guarded path when any failed, so that every stop falls where it falls.

#include <zkt/verification/detail/column_rows.hpp>
#include <zkt/verification/detail/row_finish.hpp>

#include <cstddef>
#include <cstdint>

namespace zkt::verification::guarded {

// Control rows of a stage the kernels take at most.
inline constexpr std::size_t scalar_stage_rows = 8;

// Stages [first, first + count) of one run: x[s] is the state of stage first + s (s <= count),
// u[s] its control (s < count); the dynamics x' = (offset + a x) + b u; the control set's rows
// coefficient[i] u <= h[i], i < rows (at most scalar_stage_rows). Stage s's residuals are its rows
// sited control_code + i * site_index_step, then its dynamics row sited dynamics_code.
struct ScalarStages {
    const double* x;
    const double* u;
    std::size_t count;
    std::uint64_t first;
    double a;
    double b;
    double offset;
    const double* coefficient;
    const double* h;
    std::size_t rows;
    std::uint64_t control_code;
    std::uint64_t dynamics_code;
};

// Writes the (rows + 1) * count residuals of the stages at target.columns[target.at ...] (the
// target's stage and code are not read) and returns whether every guard held and whether any
// residual was unsatisfied.
RowVerdict scalar_stages(ColumnKernel kernel, const RowTarget& target, const ScalarStages& stages,
                         Tolerances tolerances) noexcept;

}  // namespace zkt::verification::guarded
