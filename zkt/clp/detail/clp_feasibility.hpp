#pragma once

// How far a primal point misses a linear program as written, measured in binary64 from the
// program's own coefficients and bounds (never from a solver's scaled copy), and the primal
// tolerance to hand CLP so that its answers can meet the caller's tolerances.

#include <zkt/lp/linear_program.hpp>

#include <span>

namespace zkt::clp::detail {

// CLP's own default primal tolerance, and the tightest one the provider asks of it: below
// about 1e-11 the dual simplex starts to miss points it finds at 1e-10.
inline constexpr double default_primal_tolerance = 1e-7;
inline constexpr double primal_tolerance_floor = 1e-10;

// The caller's mixed tolerance: an entry with violation v and scale s passes when
// relative * s + absolute >= v (the verifier's own residual rule).
struct Tolerances {
    double absolute = 0.0;
    double relative = 0.0;
};

struct PrimalMeasures {
    // max over rows i of max(lower_i - a_i.x, a_i.x - upper_i, 0); a_i.x is summed term by
    // term in increasing column order, as the verifier sums its rows.
    double largest_row_infeasibility = 0.0;
    // max over variables j of max(lower_j - x_j, x_j - upper_j, 0).
    double largest_bound_infeasibility = 0.0;
    // c.x + offset: the offset, then the terms in index order.
    double objective = 0.0;
    // Every row and every bound meets the tolerance. A row's scale is the larger of the
    // magnitude of the bound it misses and sum_j |a_ij x_j|; a variable's is the larger of
    // the magnitude of the bound it misses and |x_j|. False when any of it is not finite.
    bool within_tolerance = true;
};

// x has one entry per variable of the program.
PrimalMeasures measure_primal(const LinearProgram& program, std::span<const double> x, Tolerances tolerances);

// The primal tolerance CLP is given: at most what the tolerances require of the tightest
// present bound end (rows and variables), absolute + relative * |end|, and never above CLP's
// default nor below the floor (a NaN request gets the floor, an infinite one the default). A program
// without any bound end requires nothing and gets CLP's default.
double solver_primal_tolerance(const LinearProgram& program, Tolerances tolerances) noexcept;

}  // namespace zkt::clp::detail
