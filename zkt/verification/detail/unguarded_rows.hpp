#pragma once

// Residuals written straight into a table's columns by the fast paths, their guards gathered
// into flags rather than acted on (the caller takes the rows back when any failed, for the
// guarded path to record them again). The position written next is kept in a local variable:
// written through the context, every site stored (whose words could alias the context's count)
// would make the next residual wait for the count to be stored and read back.

#include <zkt/numeric/interval.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/detail/row_finish.hpp>
#include <zkt/verification/residual_table.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zkt::verification::guarded {

// What the residuals written so far found: a guard that failed, an unsatisfied residual.
struct RowFlags {
    bool bad = false;
    bool violated = false;
};

// x is finite: a NaN compares false, an infinity exceeds the largest double.
[[gnu::always_inline]] inline bool finite_value(double x) noexcept {
    return std::fabs(x) <= std::numeric_limits<double>::max();
}

// One residual as the context's record() judges it, written at c[at]: its tolerance and verdict,
// and the guards of a recorded residual (the tolerance, violation and scale finite; no product of
// the relative tolerance and a nonzero scale that underflowed) folded into `flags`.
[[gnu::always_inline]] inline void write_judged(const detail::TableColumns& c, std::size_t at, std::uint64_t stage,
                                                std::uint64_t code, double violation, double scale, Tolerances tol,
                                                RowFlags& flags) noexcept {
    const double relative = tol.relative * scale;
    const double tolerance = relative + tol.absolute;
    const bool satisfied = tolerance >= violation;
    c.violation[at] = violation;
    c.scale[at] = scale;
    c.tolerance[at] = tolerance;
    c.satisfied[at] = satisfied;
    c.site[at] = detail::PackedSite{stage, code};
    // Folded without branches: each test is one flag.
    const bool unbounded = !finite_value(tolerance + violation + scale);
    const bool underflowed = (relative == 0.0) & (scale != 0.0) & (tol.relative != 0.0);
    flags.violated = flags.violated | !satisfied;
    flags.bad = flags.bad | unbounded | underflowed;
}

// Temporal rows [first, end) of `csr` over the joint history z (z.at(column)), each row's stored
// terms in their order, then its lower end's residual (sited lower_code + r * site_index_step)
// and its upper end's, for the ends it has, written from c[at] on. Returns how many were written;
// `flags` gathers their guards and the row's own (no underflowed product, the sum and total
// finite, each end's difference finite).
template <class History>
std::size_t unguarded_temporal_rows(const detail::TableColumns& c, std::size_t at,
                                    const numeric::detail::CsrData& csr, const Interval* bounds, const History& z,
                                    std::uint64_t first, std::uint64_t end, std::uint64_t lower_code,
                                    std::uint64_t upper_code, Tolerances tol, RowFlags& flags_out) noexcept {
    // Local flags: the stored verdicts (bools) could otherwise alias them.
    RowFlags flags = flags_out;
    const std::uint64_t* offsets = csr.offsets.data();
    const std::uint64_t* indices = csr.indices.data();
    const double* values = csr.values.data();
    const std::size_t start = at;
    for (std::uint64_t r = first; r < end; ++r) {
        double sum = 0.0;
        double total = 0.0;
        bool underflow = false;
        for (std::uint64_t k = offsets[r]; k < offsets[r + 1]; ++k) {
            const double a = values[k];
            const double v = z.at(indices[k]);
            const double t = a * v;
            sum = sum + t;
            total = total + std::fabs(t);
            underflow = underflow | ((t == 0.0) & (a != 0.0) & (v != 0.0));
        }
        // A row without ends is summed all the same: its failure stops the verification.
        const bool finite = finite_value(total) && finite_value(sum);
        flags.bad = flags.bad | underflow | !finite;
        const Interval& bound = bounds[r];
        if (bound.lower) {
            const double lower = *bound.lower;
            const double d = lower - sum;
            const double magnitude = std::fabs(lower);
            const bool finite_d = finite_value(d);
            flags.bad = flags.bad | !finite_d;
            write_judged(c, at++, 0, lower_code + r * detail::site_index_step, d <= 0.0 ? 0.0 : d,
                         magnitude < total ? total : magnitude, tol, flags);
        }
        if (bound.upper) {
            const double upper = *bound.upper;
            const double e = sum - upper;
            const double magnitude = std::fabs(upper);
            const bool finite_e = finite_value(e);
            flags.bad = flags.bad | !finite_e;
            write_judged(c, at++, 0, upper_code + r * detail::site_index_step, e <= 0.0 ? 0.0 : e,
                         magnitude < total ? total : magnitude, tol, flags);
        }
    }
    flags_out = flags;
    return at - start;
}

}  // namespace zkt::verification::guarded
