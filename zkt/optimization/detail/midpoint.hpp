#pragma once

namespace zkt::optimization::detail {

// Midpoint of x and y that neither overflows for huge arguments nor
// loses accuracy by halving tiny ones.
double overflow_free_midpoint(double x, double y) noexcept;

}  // namespace zkt::optimization::detail
