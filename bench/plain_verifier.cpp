/*
 * Checks a trajectory against its problem with plain scalar loops, and compares the outcome bit by
 * bit with that of the library's verifier. The constructor converts the problem and lists the
 * residual names; make_result allocates room for that many residuals. verify then drives a Run,
 * which guards the arithmetic and fills the residuals by position. Names and residuals are matched
 * by position alone, so the constructor and verify must walk the problem in the same order.
 * compare_with_plain names the first difference between the two results.
 */
#include "plain_verifier.hpp"

#include <zkt/verification/verification_result.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace zkt::bench {
namespace {

using verification::StopReason;
using verification::VerificationStatus;

// compare_with_plain matches these texts exactly against the library's last diagnostic, so a
// rewording there has to be repeated here.
constexpr std::string_view identity_message = "problem identity differs from original resolved data";
constexpr std::string_view tolerance_message = "tolerances must be finite and nonnegative";
constexpr std::string_view assurance_message = "validated trajectory verification is not implemented";
constexpr std::string_view shape_message = "wrong shape or nonfinite value";
constexpr std::string_view cancellation_message = "cancellation observed";
constexpr std::string_view deadline_message = "deadline observed";
constexpr std::string_view limit_message = "residual count limit reached";
constexpr std::string_view nonfinite_message = "nonfinite verification arithmetic";
constexpr std::string_view underflow_message = "nonzero product underflow";
constexpr std::string_view objective_message = "original objective evaluation failed";

// isfinite also rejects NaN, while -0.0 passes.
bool finite_and_nonnegative(double t) noexcept { return std::isfinite(t) && !(t < 0.0); }

bool all_finite(const std::vector<double>& values) noexcept {
    for (const double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits.
bool same_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Calls can be nested: indexed(indexed("dynamics", 2), 0) gives "dynamics[2][0]".
std::string indexed(std::string base, std::size_t i) { return base + "[" + std::to_string(i) + "]"; }

// One verification in progress. Every step returns false once the verification stopped.
class Run {
public:
    // Options, result and names are held by reference and must outlive the Run.
    Run(const verification::VerificationOptions& options, PlainResult& result, std::uint64_t max_residuals,
        const std::vector<std::string>& names) noexcept
        : options_(options), result_(result), max_residuals_(max_residuals), names_(names) {}

    bool violation_seen() const noexcept { return violation_seen_; }

    // Returns false so that a step can stop and return in one statement. The statuses are left
    // alone, so feasibility and objective stay not_checked, and the residuals recorded so far
    // remain.
    bool stop(StopReason code, std::string_view message) noexcept {
        result_.stop_reason = code;
        result_.refusal = message;
        return false;
    }

    // Cancellation is tested first and therefore wins when the deadline has passed as well. The
    // clock is read only if a deadline is set.
    bool no_stop_due() noexcept {
        if (options_.cancellation != nullptr && options_.cancellation->cancelled()) {
            return stop(StopReason::cancelled, cancellation_message);
        }
        if (options_.has_deadline && verification::monotonic_now_ns() >= options_.deadline) {
            return stop(StopReason::limit, deadline_message);
        }
        return true;
    }

    // sum += a * b and total += |a * b|, guarded.
    bool term(double& sum, double& total, double a, double b) noexcept {
        // Stops are looked for before each single product, so even a long row ends soon after a
        // cancellation.
        if (!no_stop_due()) return false;
        const double t = a * b;
        if (!std::isfinite(t)) return stop(StopReason::arithmetic, nonfinite_message);
        // A product such as 1e-200 * 1e-200 rounds to zero and would vanish from both sum and
        // scale, so it stops the run. A zero factor gives an honest zero and passes.
        if (t == 0.0 && a != 0.0 && b != 0.0) return stop(StopReason::arithmetic, underflow_message);
        sum += t;
        if (!std::isfinite(sum)) return stop(StopReason::arithmetic, nonfinite_message);
        total += std::fabs(t);
        if (!std::isfinite(total)) return stop(StopReason::arithmetic, nonfinite_message);
        return true;
    }

    // Turns a violation and its scale into the next residual. With both tolerances at 1e-8 and a
    // scale of 4, the tolerance is 4e-8 + 1e-8 = 5e-8. Pass counts as false for a residual that
    // must not affect feasibility.
    bool record(double violation, double scale, bool counts, bool* satisfied_out = nullptr) noexcept {
        if (!no_stop_due()) return false;
        // With a limit of 3, the fourth residual stops the run and the first three stay in the
        // result.
        if (result_.count >= max_residuals_) return stop(StopReason::limit, limit_message);
        if (!std::isfinite(scale)) return stop(StopReason::arithmetic, nonfinite_message);
        const double relative = options_.relative_tolerance * scale;
        if (!std::isfinite(relative)) return stop(StopReason::arithmetic, nonfinite_message);
        // A relative part of zero is accepted only when the relative tolerance or the scale is
        // itself zero.
        if (relative == 0.0 && options_.relative_tolerance != 0.0 && scale != 0.0) {
            return stop(StopReason::arithmetic, underflow_message);
        }
        const double tolerance = relative + options_.absolute_tolerance;
        if (!std::isfinite(tolerance) || !std::isfinite(violation)) {
            return stop(StopReason::arithmetic, nonfinite_message);
        }
        // count is both the slot and the index of the name. It stays in range because make_result
        // sized the slots from the same names.
        PlainResidual& r = result_.residuals[result_.count];
        r.field = names_[result_.count];
        r.violation = violation;
        r.scale = scale;
        r.tolerance = tolerance;
        // A violation equal to the tolerance still passes.
        r.satisfied = tolerance >= violation;
        ++result_.count;
        violation_seen_ = violation_seen_ || (counts && !r.satisfied);
        if (satisfied_out != nullptr) *satisfied_out = r.satisfied;
        return true;
    }

    // The scale is the larger magnitude: 2.5 against 2 gives violation 0.5 and scale 2.5.
    bool difference(double candidate, double reference) noexcept {
        const double d = candidate - reference;
        if (!std::isfinite(d)) return stop(StopReason::arithmetic, nonfinite_message);
        return record(std::fabs(d), std::max(std::fabs(candidate), std::fabs(reference)), true);
    }

    // Checks row * x <= rhs, or equality when equalities is set. Row (1,-2), x (3,1) and rhs 0.5
    // give sum 1 and total 5, hence violation 0.5 and scale 5.
    bool rows(const KernelProblem::Rows& set, bool equalities, const double* x, std::size_t width) noexcept {
        for (std::size_t i = 0; i < set.count; ++i) {
            const double* row = set.matrix.data() + i * width;
            double sum = 0.0;
            double total = 0.0;
            for (std::size_t j = 0; j < width; ++j) {
                if (!term(sum, total, row[j], x[j])) return false;
            }
            // The right-hand side is subtracted last. Results are compared by bits, so a different
            // order of additions could round differently and show up as a disagreement.
            sum -= set.rhs[i];
            if (!std::isfinite(sum)) return stop(StopReason::arithmetic, nonfinite_message);
            const double violation = equalities ? std::fabs(sum) : (sum <= 0.0 ? 0.0 : sum);  // never -0.0
            if (!record(violation, std::max(std::fabs(set.rhs[i]), total), true)) return false;
        }
        return true;
    }

private:
    const verification::VerificationOptions& options_;
    PlainResult& result_;
    std::uint64_t max_residuals_;
    const std::vector<std::string>& names_;
    // Set by the first failed residual that counts and never cleared during a run.
    bool violation_seen_ = false;
};

}  // namespace

PlainVerifier::PlainVerifier(const problem::ResolvedProblem& problem)
    : identity_(problem::identity(problem)), problem_(kernel_problem(problem)) {
    // verify has no step for temporal rows, so a problem with them is refused here rather than
    // checked in part.
    if (!problem_.temporal.bounds.empty()) throw std::runtime_error("plain verifier: temporal rows are out of scope");
    const KernelProblem& p = problem_;
    for (std::size_t i = 0; i < p.initial.size(); ++i) names_.push_back(indexed("initial", i));
    for (std::size_t s = 0; s < p.states.size(); ++s) {
        // A state without a fixed point gets no names, just as verify records nothing for it.
        if (!p.states[s]) continue;
        for (std::size_t i = 0; i < p.states[s]->size(); ++i) {
            names_.push_back(indexed(indexed("states", s) + ".singleton", i));
        }
    }
    // Within a stage the order is inequalities, equalities, dynamics, as in the loop of verify.
    for (std::size_t k = 0; k < p.T; ++k) {
        const std::string base = indexed("controls", k);
        for (std::size_t i = 0; i < p.control_set(k).inequalities.count; ++i) {
            names_.push_back(indexed(base + ".inequalities", i));
        }
        for (std::size_t i = 0; i < p.control_set(k).equalities.count; ++i) {
            names_.push_back(indexed(base + ".equalities", i));
        }
        for (std::size_t i = 0; i < p.n; ++i) names_.push_back(indexed(indexed("dynamics", k), i));
    }
    // The objective is recorded last, so the number of names equals the number of residuals of a
    // run that does not stop.
    names_.emplace_back("objective");
}

// Allocating here spares verify from growing the storage. The result can be used for several
// calls, but only with a verifier that has at least as many names.
PlainResult PlainVerifier::make_result() const {
    PlainResult result;
    result.residuals.resize(names_.size());
    return result;
}

void PlainVerifier::verify(const verification::TrajectoryWitness& witness,
                           const verification::VerificationOptions& options, PlainResult& result) const {
    // Clears what an earlier call left behind. Old residuals stay in their slots; only those below
    // count are valid.
    result.bindings = VerificationStatus::not_checked;
    result.feasibility = VerificationStatus::not_checked;
    result.objective = VerificationStatus::not_checked;
    result.stop_reason = StopReason::none;
    result.refusal = {};
    result.recomputed_objective.reset();
    result.count = 0;
    const KernelProblem& p = problem_;

    // A witness that carries an outcome, a family or bounds is turned away with the same message
    // as one for another problem. Feasibility and objective then stay not_checked.
    if (witness.problem != identity_ || witness.outcome || witness.family || witness.bounds.lower ||
        witness.bounds.upper || !witness.backend_bounds.empty()) {
        result.bindings = VerificationStatus::invalid_input;
        result.refusal = identity_message;
        return;
    }
    result.bindings = VerificationStatus::numerical_pass;
    // Refusals set both statuses but no stop reason; bindings keeps its pass.
    const auto refuse = [&](VerificationStatus status, std::string_view message) {
        result.feasibility = status;
        result.objective = status;
        result.refusal = message;
    };
    if (!finite_and_nonnegative(options.absolute_tolerance) || !finite_and_nonnegative(options.relative_tolerance)) {
        return refuse(VerificationStatus::invalid_input, tolerance_message);
    }
    if (witness.assurance == Assurance::validated) {
        return refuse(VerificationStatus::unsupported, assurance_message);
    }
    Run run(options, result, witness.max_residuals, names_);
    // Comes before the shape test, so a call already cancelled reports the cancellation even if
    // the witness is malformed.
    if (!run.no_stop_due()) return;
    // T controls lead through T + 1 states. Everything below indexes the vectors without further
    // checks and relies on this test.
    bool shape_ok = witness.states.size() == p.T + 1 && witness.controls.size() == p.T &&
                    std::isfinite(witness.original_objective);
    for (const auto& state : witness.states) shape_ok = shape_ok && state.size() == p.n && all_finite(state);
    for (const auto& control : witness.controls) shape_ok = shape_ok && control.size() == p.m && all_finite(control);
    if (!shape_ok) {
        return refuse(VerificationStatus::invalid_input, shape_message);
    }

    const std::vector<double>& x0 = witness.states[0];
    for (std::size_t i = 0; i < p.n; ++i) {
        if (!run.difference(x0[i], p.initial[i])) return;
    }
    // The stop check also runs for states without a fixed point.
    for (std::size_t s = 0; s < p.states.size(); ++s) {
        if (!run.no_stop_due()) return;
        if (const auto& point = p.states[s]) {
            for (std::size_t i = 0; i < point->size(); ++i) {
                if (!run.difference(witness.states[s][i], (*point)[i])) return;
            }
        }
    }
    for (std::size_t k = 0; k < p.T; ++k) {
        if (!run.no_stop_due()) return;
        const double* x = witness.states[k].data();
        const double* u = witness.controls[k].data();
        const double* x_next = witness.states[k + 1].data();
        if (!run.rows(p.control_set(k).inequalities, false, u, p.m)) return;
        if (!run.rows(p.control_set(k).equalities, true, u, p.m)) return;
        const KernelProblem::Stage& stage = p.stage(k);
        for (std::size_t i = 0; i < p.n; ++i) {
            // Predicts x_next[i] as offset + A x + B u. Offset 1, A = 2, x = 3, B = 1 and u = -1
            // give sum 6 and total 8; an x_next of 6.5 then has violation 0.5 and scale 8.
            double sum = stage.offset[i];
            double total = std::fabs(stage.offset[i]);
            for (std::size_t j = 0; j < p.n; ++j) {
                if (!run.term(sum, total, stage.A[i * p.n + j], x[j])) return;
            }
            for (std::size_t j = 0; j < p.m; ++j) {
                if (!run.term(sum, total, stage.B[i * p.m + j], u[j])) return;
            }
            const double d = x_next[i] - sum;
            // The cast discards the false from stop, since verify returns nothing.
            if (!std::isfinite(d)) return static_cast<void>(run.stop(StopReason::arithmetic, nonfinite_message));
            if (!run.record(std::fabs(d), std::max(std::fabs(x_next[i]), total), true)) return;
        }
    }

    if (!run.no_stop_due()) return;
    const std::vector<double>& terminal = witness.states[p.T];
    // The products are not guarded one by one as in term. An infinity or NaN cannot become finite
    // again by adding, so one test after the loop finds it, and it has its own message.
    double value = p.objective_offset;
    for (std::size_t i = 0; i < p.n; ++i) {
        const double product = p.objective_coefficients[i] * terminal[i];
        value = value + product;
    }
    if (!std::isfinite(value)) return static_cast<void>(run.stop(StopReason::arithmetic, objective_message));
    // Stored before the comparison, so it remains in the result if a later step stops the run.
    result.recomputed_objective = value;
    const double claimed = witness.original_objective;
    const double d = value - claimed;
    if (!std::isfinite(d)) return static_cast<void>(run.stop(StopReason::arithmetic, nonfinite_message));
    bool objective_satisfied = false;
    // Passing false keeps a wrong claimed objective from marking the trajectory infeasible; it
    // shows in the objective status alone.
    if (!run.record(std::fabs(d), std::max(std::fabs(claimed), std::fabs(value)), false, &objective_satisfied)) return;

    // Both statuses are set only after the last residual. A run that stopped earlier leaves them
    // not_checked, even if it had already seen a violation.
    result.objective = objective_satisfied ? VerificationStatus::numerical_pass : VerificationStatus::violation;
    result.feasibility = run.violation_seen() ? VerificationStatus::violation : VerificationStatus::numerical_pass;
}

// An empty string means full agreement; otherwise the text names the first part that differs.
std::string compare_with_plain(const verification::TrajectoryVerification& result, const PlainResult& plain) {
    if (result.bindings != plain.bindings || result.feasibility != plain.feasibility ||
        result.objective != plain.objective) {
        return "statuses";
    }
    if (result.stop_reason != plain.stop_reason) return "stop_reason";
    // Without a refusal the library must have no diagnostics at all. With one, its last diagnostic
    // must carry the same text; the emptiness test comes first because back() needs an element.
    if (plain.refusal.empty() ? !result.diagnostics.empty()
                              : result.diagnostics.empty() || result.diagnostics.back().message != plain.refusal) {
        return "diagnostics";
    }
    // Presence is compared first, so both values exist when they are dereferenced.
    if (result.recomputed_objective.has_value() != plain.recomputed_objective.has_value() ||
        (plain.recomputed_objective && !same_bits(*result.recomputed_objective, *plain.recomputed_objective))) {
        return "recomputed_objective";
    }
    // Equal counts keep the loop below within both lists.
    if (result.residuals.size() != plain.count) return "residual count";
    for (std::size_t i = 0; i < plain.count; ++i) {
        const verification::Residual& x = result.residuals[i];
        const PlainResidual& y = plain.residuals[i];
        if (x.field != y.field || !same_bits(x.violation, y.violation) || !same_bits(x.scale, y.scale) ||
            !same_bits(x.tolerance, y.tolerance) || x.satisfied != y.satisfied) {
            return "residual " + std::to_string(i) + " (" + x.field + ")";
        }
    }
    return {};
}

}  // namespace zkt::bench
