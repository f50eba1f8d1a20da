#pragma once

// The inner products of a block of neighbouring matrix rows in vector registers, one row per
// lane: each lane adds its own row's terms in the order of its columns, exactly as the scalar
// code does, so every sum and total is the same bit for bit. The coefficients are read as
// contiguous runs of each row and transposed in registers.
//
// The wide kernel exists on x86-64 and runs where the processor has AVX2 (checked at run time;
// the library is built for the baseline instruction set). It never fuses a multiply and an add.

#include <cstddef>

namespace zkt::verification::guarded {

// Rows per block of the wide kernel: 4 (one register per sum and per total), 8 or 16.
inline constexpr std::size_t widest_block = 16;

// Whether add_wide_rows may be called: the processor has AVX2 and no test forced the portable
// path.
bool wide_rows_available() noexcept;

// For tests: with `force` true every block takes the portable path; false restores the choice
// by processor.
void force_portable_rows(bool force) noexcept;

// For r < rows (4, 8 or 16): sum[r] += first_row[r * row_stride + j] * x[j] and total[r] +=
// |that product|, for j < count in order. Each row's `count` coefficients are contiguous.
// With `flag_underflow`, returns false when a product of two nonzero factors came out zero;
// otherwise the caller has ruled that out and it returns true. Requires wide_rows_available().
bool add_wide_rows(double* sum, double* total, std::size_t rows, const double* first_row, std::size_t row_stride,
                   const double* x, std::size_t count, bool flag_underflow) noexcept;

}  // namespace zkt::verification::guarded
