/*
 * Recomputes a trajectory's residuals with a bare numeric loop and builds or compares verification
 * records. kernel_problem flattens a resolved problem into arrays, kernel_output sizes the storage
 * for it, and numeric_kernel then fills that storage for a witness, as often as wanted.
 * build_record joins those values with a table of names into a full result, while compare_results
 * and compare_with_kernel report the first difference found. Residual order ties the parts
 * together: the counting, the kernel's writes and the names must all follow the same sequence.
 */
#include "fixture_baselines.hpp"

#include <zkt/sets/handle.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>
#include <variant>

namespace zkt::bench {
namespace {

std::vector<double> row_major(const numeric::MatrixHandle& matrix) {
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(matrix.rows() * matrix.cols()));
    for (std::uint64_t i = 0; i < matrix.rows(); ++i) {
        for (std::uint64_t j = 0; j < matrix.cols(); ++j) {
            // Entry (i, j) lands at i * cols + j, so in a 2 x 3 matrix entry (1, 2) is element 5.
            // The kernel's row offsets rely on this layout.
            values.push_back(matrix.at(i, j));
        }
    }
    return values;
}

double smallest_of(const std::vector<double>& values) {
    double smallest = std::numeric_limits<double>::infinity();
    for (const double v : values) {
        // Zeros are skipped, because a zero coefficient gives an exact zero product and not an
        // underflow: {0, -0.25, 3} yields 0.25. With no nonzero entry the result stays infinity,
        // which later rules underflow out.
        smallest = std::fabs(v) != 0.0 && std::fabs(v) < smallest ? std::fabs(v) : smallest;
    }
    return smallest;
}

KernelProblem::Rows rows_of(const numeric::MatrixHandle& matrix, const numeric::VectorHandle& rhs) {
    KernelProblem::Rows rows;
    rows.count = static_cast<std::size_t>(matrix.rows());
    rows.matrix = row_major(matrix);
    rows.rhs.assign(rhs.values().begin(), rhs.values().end());
    rows.smallest = smallest_of(rows.matrix);
    return rows;
}

// A violation clamped at zero as the verifier clamps it: +0.0, never -0.0.
double above_zero(double excess) noexcept { return excess <= 0.0 ? 0.0 : excess; }

// tolerance = relative * scale + absolute, as the verifier forms it.
KernelResidual judged(double violation, double scale, double absolute, double relative) noexcept {
    // With relative 0.001, absolute 0.5 and scale 100 the tolerance is 0.1 + 0.5 = 0.6, so a
    // violation of 0.6 or less passes.
    const double tolerance = relative * scale + absolute;
    // Comparisons with NaN are false, so a NaN violation or tolerance counts as not satisfied.
    return KernelResidual{violation, scale, tolerance, tolerance >= violation};
}

// Stricter than ==: +0.0 and -0.0 differ, while two NaNs with the same bits agree.
bool same_bits(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

// Indexed in step with the kernel's residuals, so this order must match numeric_kernel's writes:
// initial point, state points, then for each stage its control rows followed by its dynamics, and
// the objective last. Unconstrained states write nothing, which is why states[1] has no entry.
const std::array<std::string_view, 10> fixture_residual_names = {
    "initial[0]",
    "states[0].singleton[0]",
    "states[2].singleton[0]",
    "controls[0].inequalities[0]",
    "controls[0].inequalities[1]",
    "dynamics[0][0]",
    "controls[1].inequalities[0]",
    "controls[1].inequalities[1]",
    "dynamics[1][0]",
    "objective",
};

KernelProblem kernel_problem(const problem::ResolvedProblem& resolved) {
    const problem::ProblemDeclaration& declaration = problem::declaration(resolved);
    const model::ModelHandle& model = problem::model(resolved);
    KernelProblem out;
    out.n = static_cast<std::size_t>(model.dimensions().n);
    out.m = static_cast<std::size_t>(model.dimensions().m);
    out.T = static_cast<std::size_t>(model.horizon());
    // The kernel's dynamics have terms for the state, the control and the offset only, so an
    // external input could not be represented.
    if (model.dimensions().p != 0) throw std::runtime_error("kernel: the problem must have no external input");

    const auto* initial = std::get_if<problem::PointInitial>(&declaration.initial);
    if (initial == nullptr) throw std::runtime_error("kernel: the initial condition must be a point");
    out.initial = initial->coordinates;

    for (const problem::Domain& domain : declaration.states) {
        if (const auto* point = std::get_if<problem::PointDomain>(&domain)) {
            out.states.emplace_back(point->coordinates);
        } else if (std::holds_alternative<problem::UnconstrainedDomain>(domain)) {
            // An empty entry keeps the position, so that states[s] still lines up with
            // witness.states[s].
            out.states.emplace_back(std::nullopt);
        } else {
            throw std::runtime_error("kernel: state domains must be points or unconstrained");
        }
    }

    const auto* controls = std::get_if<problem::ContinuousControls>(&declaration.controls);
    if (controls == nullptr) throw std::runtime_error("kernel: controls must be continuous");
    std::map<const void*, std::size_t> set_index;
    for (const problem::Domain& domain : controls->stages) {
        const auto* set = std::get_if<problem::SetDomain>(&domain);
        if (set == nullptr) throw std::runtime_error("kernel: control domains must be sets");
        // Sets are recognised as shared by the address of their payload. The index offered is the
        // size before the push below, so it is right only if each added key is followed by exactly
        // one push. Stages using sets P, P, Q give control_set_of = 0, 0, 1 and two stored sets.
        const auto [found, added] = set_index.try_emplace(set->handle.payload.get(), out.control_sets.size());
        if (added) {
            const auto opened = sets::native_payload_view(set->handle);
            // Alternative 0 is the opened payload; with another alternative there is no
            // representation to read.
            if (opened.index() != 0) throw std::runtime_error("kernel: a control set does not open");
            const auto* h = std::get_if<sets::HPolyhedronData>(&std::get<0>(opened)->representation);
            if (h == nullptr) throw std::runtime_error("kernel: control sets must be H-polyhedra");
            out.control_sets.push_back(KernelProblem::ControlSet{rows_of(h->H, h->h), rows_of(h->A, h->b)});
        }
        out.control_set_of.push_back(found->second);
    }

    std::map<const void*, std::size_t> stage_index;
    for (std::size_t k = 0; k < out.T; ++k) {
        const model::StageDynamics& stage = *model.find_stage(k);
        // Same scheme as for the control sets, keyed by the address of the stage object: stages
        // are shared when find_stage returns the same object, not when their numbers happen to be
        // equal.
        const auto [found, added] = stage_index.try_emplace(&stage, out.stages.size());
        if (added) {
            KernelProblem::Stage copied{row_major(stage.A), row_major(stage.B),
                                        std::vector<double>(stage.offset.values().begin(), stage.offset.values().end())};
            // Computed once here so that the kernel can decide per stage, with one multiplication,
            // whether products need individual underflow checks.
            copied.smallest_A = smallest_of(copied.A);
            copied.smallest_B = smallest_of(copied.B);
            out.stages.push_back(std::move(copied));
        }
        out.stage_of.push_back(found->second);
    }

    // Without temporal rows the bounds stay empty, which is what kernel_output and numeric_kernel
    // test before touching the joint history.
    if (declaration.temporal) {
        const numeric::CsrMatrixDeclaration& matrix = declaration.temporal->matrix;
        out.temporal.offsets.assign(matrix.offsets.begin(), matrix.offsets.end());
        out.temporal.columns.assign(matrix.indices.begin(), matrix.indices.end());
        out.temporal.values = matrix.values;
        out.temporal.bounds = declaration.temporal->bounds;
    }

    const auto* linear = std::get_if<optimization::LinearDeclaration>(&declaration.objective);
    if (linear == nullptr) throw std::runtime_error("kernel: the objective must be linear");
    out.objective_coefficients = linear->coefficients;
    out.objective_offset = linear->offset;
    return out;
}

std::size_t kernel_residual_count(const KernelProblem& problem) {
    // The extra one is the objective. For a layout like that of fixture_residual_names (n = 1, T =
    // 2, two point states, two inequalities per stage) the sum is 1 + 1 + 2 + 4 + 2 = 10.
    std::size_t count = problem.initial.size() + 1;
    for (const auto& state : problem.states) {
        count += state ? state->size() : 0;
    }
    for (std::size_t k = 0; k < problem.T; ++k) {
        const KernelProblem::ControlSet& set = problem.control_set(k);
        count += set.inequalities.count + set.equalities.count;
    }
    for (const Interval& bound : problem.temporal.bounds) {
        // A temporal row gives one residual per bound present, so a two-sided row counts twice and
        // an unbounded row not at all. numeric_kernel has the same two tests.
        count += (bound.lower ? 1 : 0) + (bound.upper ? 1 : 0);
    }
    return count + problem.T * problem.n;
}

KernelOutput kernel_output(const KernelProblem& problem) {
    KernelOutput out;
    out.residuals.resize(kernel_residual_count(problem));
    if (!problem.temporal.bounds.empty()) {
        // Room for T + 1 states followed by T controls: T = 2, n = 1, m = 1 needs 3 + 2 = 5
        // entries.
        out.joint.resize((problem.T + 1) * problem.n + problem.T * problem.m);
    }
    return out;
}

namespace {

// Adds row r's terms matrix[r * width + j] * x[j], j < width, to sum[r] and total[r] for the R rows
// from `matrix` on, side by side, each row in its own order of j. With `flag` it flags a product
// of two nonzero factors that came out zero; without, the caller has ruled that out.
template <std::size_t R, bool flag>
void add_rows(const double* matrix, const double* x, std::size_t width, double* sum, double* total, bool& failed) {
    // Working copies of the sums keep the inner loop from writing through `sum` and `total`, which
    // might overlap the inputs as far as the compiler knows. They start from the caller's values,
    // so successive calls continue the same sums.
    double s[R];
    double t_total[R];
    for (std::size_t r = 0; r < R; ++r) {
        s[r] = sum[r];
        t_total[r] = total[r];
    }
    bool underflow = false;
    for (std::size_t j = 0; j < width; ++j) {
        const double v = x[j];
        // The R rows advance together, but each still adds its terms in order of j. Rounding
        // therefore matches a row-by-row evaluation, which the bitwise comparisons depend on.
        for (std::size_t r = 0; r < R; ++r) {
            const double a = matrix[r * width + j];
            const double t = a * v;
            s[r] += t;
            t_total[r] += std::fabs(t);
            // Resolved at compile time, so the unflagged version has no test in its inner loop.
            if constexpr (flag) {
                if (t == 0.0 && a != 0.0 && v != 0.0) {
                    underflow = true;
                }
            }
        }
    }
    for (std::size_t r = 0; r < R; ++r) {
        sum[r] = s[r];
        total[r] = t_total[r];
    }
    // Only ever raises the flag, so a failure found by an earlier block is kept.
    failed = failed | underflow;
}

// The smallest nonzero magnitude of `values`, or infinity.
double smallest_magnitude(const double* values, std::size_t count) {
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        const double a = std::fabs(values[i]);
        smallest = a != 0.0 && a < smallest ? a : smallest;
    }
    return smallest;
}

// Whether products of a matrix's coefficients (smallest nonzero magnitude `smallest`) and x
// can underflow, so that they must be flagged one by one.
bool may_underflow(double smallest, const double* x, std::size_t width) {
    // If the smallest possible nonzero product is still a normal number, no product can vanish.
    // Magnitudes 0.5 and 0.001 give 0.0005 and need no flagging; 1e-200 and 1e-150 multiply to
    // zero and do. Writing it as a negated >= also sends a NaN bound to the flagged path.
    return !(smallest * smallest_magnitude(x, width) >= std::numeric_limits<double>::min());
}

// Turns the runtime decision into a template argument once per block, outside the loops over the
// columns.
template <std::size_t R>
void add_guarded_rows(bool flag, const double* matrix, const double* x, std::size_t width, double* sum, double* total,
                      bool& failed) {
    if (flag) {
        add_rows<R, true>(matrix, x, width, sum, total, failed);
    } else {
        add_rows<R, false>(matrix, x, width, sum, total, failed);
    }
}

// Rows [0, count) four at a time, the rest one by one.
template <class Each>
void in_blocks(std::size_t count, Each&& each) {
    // Ten rows run as blocks at 0 and 4, then singly at 8 and 9. The block size is a template
    // argument so that callers can use fixed-size local arrays, and rows are visited in ascending
    // order, which keeps the residual order.
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        each.template operator()<4>(i);
    }
    for (; i < count; ++i) {
        each.template operator()<1>(i);
    }
}

}  // namespace

void numeric_kernel(const KernelProblem& problem, const verification::TrajectoryWitness& witness,
                    double absolute, double relative, KernelOutput& out) {
    // Each record call writes here and steps forward without a bounds check, so `out` must come
    // from kernel_output for this same problem. The witness must likewise have T + 1 states of n
    // values and T controls of m values.
    KernelResidual* next = out.residuals.data();
    bool violation_seen = false;
    bool failed = false;
    // A product of two nonzero factors that came out zero.
    const auto underflowed = [](double t, double a, double v) { return (t == 0.0) & (a != 0.0) & (v != 0.0); };
    const auto record = [&](double violation, double scale, bool counts) {
        *next = judged(violation, scale, absolute, relative);
        // Bitwise | evaluates every operand and avoids a branch per residual. The flags are
        // gathered in locals and stored at the end, so a reused `out` carries nothing over from an
        // earlier call.
        failed = failed | !std::isfinite(next->tolerance) | !std::isfinite(violation) | !std::isfinite(scale);
        // The objective passes false for `counts`: a wrong claimed objective must not turn into a
        // feasibility violation.
        violation_seen = violation_seen | (counts & !next->satisfied);
        ++next;
    };
    const auto difference = [&](double candidate, double reference) {
        const double d = candidate - reference;
        // A candidate of 1.5 against a reference of 1.0 gives violation 0.5 at scale 1.5.
        record(std::fabs(d), std::max(std::fabs(candidate), std::fabs(reference)), true);
    };
    const auto rows = [&](const KernelProblem::Rows& set, bool equalities, const double* x, std::size_t width) {
        // Decided once for the whole set, since its `smallest` covers all rows.
        const bool flag = may_underflow(set.smallest, x, width);
        in_blocks(set.count, [&]<std::size_t R>(std::size_t first) {
            double sum[R] = {};
            double total[R] = {};
            add_guarded_rows<R>(flag, set.matrix.data() + first * width, x, width, sum, total, failed);
            for (std::size_t r = 0; r < R; ++r) {
                const double rhs = set.rhs[first + r];
                const double row = sum[r] - rhs;
                // An inequality is violated only above its right-hand side: with rhs 5, a row sum
                // of 3 gives 0 and a sum of 7 gives 2. An equality counts deviation either way.
                // NaN passes through both forms and so reaches the finiteness test in record.
                const double violation = equalities ? std::fabs(row) : above_zero(row);
                // The scale uses the sum of absolute terms, so rows whose large terms cancel get a
                // tolerance suited to their rounding error.
                record(violation, std::max(std::fabs(rhs), total[r]), true);
            }
        });
    };

    const std::size_t n = problem.n;
    const std::size_t m = problem.m;
    const double* x0 = witness.states[0].data();
    for (std::size_t i = 0; i < n; ++i) {
        difference(x0[i], problem.initial[i]);
    }
    for (std::size_t s = 0; s < problem.states.size(); ++s) {
        if (const auto& point = problem.states[s]) {
            const double* x = witness.states[s].data();
            for (std::size_t i = 0; i < point->size(); ++i) {
                difference(x[i], (*point)[i]);
            }
        }
    }
    for (std::size_t k = 0; k < problem.T; ++k) {
        const double* x = witness.states[k].data();
        const double* u = witness.controls[k].data();
        const double* x_next = witness.states[k + 1].data();
        // Inequalities, equalities, then dynamics for each stage: changing this order would pair
        // values with the wrong names.
        rows(problem.control_set(k).inequalities, false, u, m);
        rows(problem.control_set(k).equalities, true, u, m);
        const KernelProblem::Stage& stage = problem.stage(k);
        const bool flag_A = may_underflow(stage.smallest_A, x, n);
        const bool flag_B = may_underflow(stage.smallest_B, u, m);
        in_blocks(n, [&]<std::size_t R>(std::size_t first) {
            double sum[R];
            double total[R];
            for (std::size_t r = 0; r < R; ++r) {
                // The sum starts at the offset and then takes the A terms and the B terms, an
                // order that fixes the rounding. With offset 1, A = 2, x = 3, B = -1 and u = 4 the
                // sum is 3 and the total 11; a next state of 3.5 then has violation 0.5 at scale
                // 11.
                sum[r] = stage.offset[first + r];
                total[r] = std::fabs(stage.offset[first + r]);
            }
            add_guarded_rows<R>(flag_A, stage.A.data() + first * n, x, n, sum, total, failed);
            add_guarded_rows<R>(flag_B, stage.B.data() + first * m, u, m, sum, total, failed);
            for (std::size_t r = 0; r < R; ++r) {
                const double candidate = x_next[first + r];
                const double d = candidate - sum[r];
                record(std::fabs(d), std::max(std::fabs(candidate), total[r]), true);
            }
        });
    }

    const KernelProblem::Temporal& temporal = problem.temporal;
    if (!temporal.bounds.empty()) {
        double* z = out.joint.data();
        // Temporal columns index one long vector with all states first, so entry j of control k
        // sits at (T + 1) * n + k * m + j.
        for (const auto& state : witness.states) {
            z = std::copy(state.begin(), state.end(), z);
        }
        for (const auto& control : witness.controls) {
            z = std::copy(control.begin(), control.end(), z);
        }
        const double* joint = out.joint.data();
        for (std::size_t r = 0; r < temporal.bounds.size(); ++r) {
            double sum = 0.0;
            double total = 0.0;
            // offsets[r] to offsets[r + 1] delimits the stored entries of row r; equal offsets
            // mean an empty row, whose sum is 0.
            for (std::size_t e = temporal.offsets[r]; e < temporal.offsets[r + 1]; ++e) {
                const double a = temporal.values[e];
                const double v = joint[temporal.columns[e]];
                const double t = a * v;
                sum += t;
                total += std::fabs(t);
                failed = failed | underflowed(t, a, v);
            }
            const Interval& bound = temporal.bounds[r];
            // Lower before upper, each with its own residual. For bounds 1 and 4, a sum of 6 gives
            // 0 for the lower and 2 for the upper.
            if (bound.lower) {
                record(above_zero(*bound.lower - sum), std::max(std::fabs(*bound.lower), total), true);
            }
            if (bound.upper) {
                record(above_zero(sum - *bound.upper), std::max(std::fabs(*bound.upper), total), true);
            }
        }
    }

    const double* terminal = witness.states[problem.T].data();
    double value = problem.objective_offset;
    for (std::size_t i = 0; i < n; ++i) {
        // Only the final state enters the objective, so the coefficients need one entry per state
        // component.
        const double product = problem.objective_coefficients[i] * terminal[i];
        value = value + product;
    }
    const double claimed = witness.original_objective;
    const double d = value - claimed;
    record(std::fabs(d), std::max(std::fabs(claimed), std::fabs(value)), false);
    // The objective was recorded last, so its residual is the one just behind `next`.
    out.objective_satisfied = (next - 1)->satisfied;

    out.count = static_cast<std::size_t>(next - out.residuals.data());
    out.recomputed_objective = value;
    out.violation_seen = violation_seen;
    out.failed = failed;
}

verification::TrajectoryVerification build_record(const std::string& identity,
                                                  const verification::TrajectoryWitness& witness,
                                                  const verification::VerificationOptions& options,
                                                  const RecordTable& table) {
    using verification::VerificationStatus;
    verification::TrajectoryVerification result;
    result.problem = identity;
    result.witness = witness;
    result.absolute_tolerance = options.absolute_tolerance;
    result.relative_tolerance = options.relative_tolerance;
    result.bindings = VerificationStatus::numerical_pass;
    // Feasibility and objective get separate verdicts because the kernel keeps the objective out
    // of violation_seen.
    result.feasibility = table.values.violation_seen ? VerificationStatus::violation : VerificationStatus::numerical_pass;
    result.objective = table.values.objective_satisfied ? VerificationStatus::numerical_pass : VerificationStatus::violation;
    result.recomputed_objective = table.values.recomputed_objective;
    // Reserving the exact count prevents the vector from reallocating while the residuals are
    // appended.
    result.residuals.reserve(table.values.count);
    for (std::size_t i = 0; i < table.values.count; ++i) {
        const KernelResidual& r = table.values.residuals[i];
        // Built where it lives, member by member, as the verifier builds its residuals.
        verification::Residual& recorded = result.residuals.emplace_back();
        // names and residuals are parallel, so the table needs at least `count` names. The view is
        // copied into the residual's own field.
        recorded.field = table.names[i];
        recorded.violation = r.violation;
        recorded.scale = r.scale;
        recorded.tolerance = r.tolerance;
        recorded.satisfied = r.satisfied;
    }
    return result;
}

std::string compare_results(const verification::TrajectoryVerification& a,
                            const verification::TrajectoryVerification& b) {
    if (a.problem != b.problem) return "problem";
    if (!(a.witness == b.witness)) return "witness";
    if (a.method != b.method || a.method_version != b.method_version) return "method";
    if (!same_bits(a.absolute_tolerance, b.absolute_tolerance) || !same_bits(a.relative_tolerance, b.relative_tolerance)) {
        return "tolerances";
    }
    if (a.stop_reason != b.stop_reason) return "stop_reason";
    if (a.bindings != b.bindings || a.feasibility != b.feasibility || a.objective != b.objective ||
        a.optimality != b.optimality || a.completeness != b.completeness || a.validated != b.validated) {
        return "statuses";
    }
    // Presence is compared first, so the values are dereferenced only when both sides have one.
    if (a.recomputed_objective.has_value() != b.recomputed_objective.has_value() ||
        (a.recomputed_objective && !same_bits(*a.recomputed_objective, *b.recomputed_objective))) {
        return "recomputed_objective";
    }
    if (a.residuals.size() != b.residuals.size()) return "residual count";
    for (std::size_t i = 0; i < a.residuals.size(); ++i) {
        const verification::Residual& x = a.residuals[i];
        const verification::Residual& y = b.residuals[i];
        // Compares by position, so equal residuals in a different order are reported as a
        // difference, labelled with the name from `a`.
        if (x.field != y.field || !same_bits(x.violation, y.violation) || !same_bits(x.scale, y.scale) ||
            !same_bits(x.tolerance, y.tolerance) || x.satisfied != y.satisfied) {
            return "residual " + std::to_string(i) + " (" + x.field + ")";
        }
    }
    if (a.membership_queries.size() != b.membership_queries.size()) return "membership_queries";
    if (!(a.diagnostics == b.diagnostics)) return "diagnostics";
    return {};
}

std::string compare_with_kernel(const verification::TrajectoryVerification& result, const KernelOutput& kernel) {
    // Uses the number the kernel wrote and not the size of its storage; equal counts also keep
    // both indexings below in range.
    if (result.residuals.size() != kernel.count) return "residual count";
    for (std::size_t i = 0; i < kernel.count; ++i) {
        const verification::Residual& x = result.residuals[i];
        const KernelResidual& y = kernel.residuals[i];
        if (!same_bits(x.violation, y.violation) || !same_bits(x.scale, y.scale) ||
            !same_bits(x.tolerance, y.tolerance) || x.satisfied != y.satisfied) {
            // The kernel has no names, so the field only labels the message and is not itself
            // checked.
            return "residual " + std::to_string(i) + " (" + x.field + ")";
        }
    }
    if (!result.recomputed_objective || !same_bits(*result.recomputed_objective, kernel.recomputed_objective)) {
        return "recomputed_objective";
    }
    return {};
}

}  // namespace zkt::bench
