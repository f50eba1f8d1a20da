#pragma once

// The candidate's values looked at as they are copied, in one pass: whether every value is
// finite, and whether a nonzero value lies below a bound under which its products could
// underflow. Vector kernels (AVX-512, AVX2) are chosen at run time like the column kernels; the
// portable loop makes the same tests one value at a time.

#include <zkt/verification/detail/column_rows.hpp>

#include <cstddef>

namespace zkt::verification::guarded {

// Values whose magnitude is below this (and nonzero) set `below` in scan_values: only a product
// with a coefficient below 2^-522 could underflow above it.
inline constexpr double scan_magnitude_bound = 0x1p-500;

// Whether from[0 .. count) are all finite; sets `below` when a nonzero one has a magnitude below
// scan_magnitude_bound (and leaves it otherwise). With `to` not null, copies them there too.
bool scan_values(ColumnKernel kernel, double* to, const double* from, std::size_t count, bool& below) noexcept;

}  // namespace zkt::verification::guarded
