/*
 * Judges a candidate point against the unscaled linear program and derives the primal tolerance
 * CLP should work to. The tolerance is computed from the program's bound ends before a solve, and
 * the point is measured after it. Rows and variables go through the same two steps: miss finds the
 * distance outside an interval, and record folds it into the running maximum and the pass flag.
 * That flag only ever turns false, so one bad entry decides it.
 */
#include <zkt/clp/detail/clp_feasibility.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <variant>

namespace zkt::clp::detail {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// How far value lies outside the interval, and the magnitude of the end it misses.
struct Miss {
    double violation = 0.0;
    double end = 0.0;
};

// For the interval [1, 3], the value 3.5 gives violation 0.5 and end 3. A NaN fails both
// comparisons and yields an empty Miss, so record has to test the value itself.
Miss miss(const Interval& bounds, double value) noexcept {
    if (bounds.lower && value < *bounds.lower) return Miss{*bounds.lower - value, std::fabs(*bounds.lower)};
    if (bounds.upper && value > *bounds.upper) return Miss{value - *bounds.upper, std::fabs(*bounds.upper)};
    return Miss{};
}

// Folds one entry into the measures; a nonfinite value or violation makes the measure
// infinite and the point not within tolerance.
void record(PrimalMeasures& measures, double& largest, double value, double magnitude, const Miss& m,
            Tolerances tolerances) noexcept {
    // This must precede std::max, which would keep the old maximum when given a NaN violation.
    if (!std::isfinite(value) || !std::isfinite(magnitude) || !std::isfinite(m.violation)) {
        largest = infinity;
        measures.within_tolerance = false;
        return;
    }
    largest = std::max(largest, m.violation);
    const double tolerance = tolerances.relative * std::max(m.end, magnitude) + tolerances.absolute;
    // Negated so that a NaN tolerance counts as a miss.
    if (!(tolerance >= m.violation)) measures.within_tolerance = false;
}

}  // namespace

PrimalMeasures measure_primal(const LinearProgram& program, std::span<const double> x, Tolerances tolerances) {
    PrimalMeasures measures;
    const numeric::MatrixView view = program.matrix().view();
    // Throws std::bad_variant_access unless the program stores its matrix as CSR.
    const auto& csr = std::get<numeric::CsrView>(view);
    const std::vector<Interval>& rows = program.row_bounds();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double sum = 0.0;
        double total = 0.0;
        for (std::uint64_t k = csr.offsets[i]; k < csr.offsets[i + 1]; ++k) {
            const double term = csr.values[k] * x[static_cast<std::size_t>(csr.indices[k])];
            sum += term;
            // Terms 1e6 and -1e6 sum to 0 but total 2e6, so the tolerance follows the size of the
            // terms that cancelled.
            total += std::fabs(term);
        }
        record(measures, measures.largest_row_infeasibility, sum, total, miss(rows[i], sum), tolerances);
    }
    const std::vector<Interval>& variables = program.variable_bounds();
    const std::span<const double> cost = program.objective().values();
    double objective = program.offset();  // then the terms, in index order
    for (std::size_t j = 0; j < variables.size(); ++j) {
        record(measures, measures.largest_bound_infeasibility, x[j], std::fabs(x[j]), miss(variables[j], x[j]),
               tolerances);
        objective += cost[j] * x[j];
    }
    measures.objective = objective;
    return measures;
}

double solver_primal_tolerance(const LinearProgram& program, Tolerances tolerances) noexcept {
    double tightest_end = infinity;
    const auto consider = [&](const Interval& bounds) {
        if (bounds.lower) tightest_end = std::min(tightest_end, std::fabs(*bounds.lower));
        if (bounds.upper) tightest_end = std::min(tightest_end, std::fabs(*bounds.upper));
    };
    for (const Interval& bounds : program.row_bounds()) consider(bounds);
    for (const Interval& bounds : program.variable_bounds()) consider(bounds);
    if (tightest_end == infinity) return default_primal_tolerance;

    // With relative 1e-6, absolute 1e-9 and a tightest end of 0.01 this is 1.1e-8. An end at 0
    // leaves the absolute part alone.
    const double required = tolerances.relative * tightest_end + tolerances.absolute;
    if (!(required >= primal_tolerance_floor)) return primal_tolerance_floor;  // also NaN
    return std::min(required, default_primal_tolerance);
}

}  // namespace zkt::clp::detail
