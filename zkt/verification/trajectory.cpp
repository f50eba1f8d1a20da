#include <zkt/verification/trajectory.hpp>

#include <zkt/model/model_handle.hpp>
#include <zkt/optimization/detail/evaluate.hpp>
#include <zkt/registry/query_runner.hpp>
#include <zkt/verification/detail/bindings.hpp>
#include <zkt/verification/detail/context.hpp>
#include <zkt/verification/detail/membership.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::verification {
namespace {

constexpr std::string_view shape_message = "wrong shape or nonfinite value";

// Residuals reserved up front at most (a 1 GiB list); a larger verification grows its list as
// it goes. Reserved pages cost nothing until a residual is written to them, so the cap only
// keeps an absurd plan from being refused outright.
constexpr std::uint64_t reservation_cap = std::uint64_t{1} << 24;

bool all_finite(const std::vector<double>& values) noexcept {
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

// The known external sequence entering through E, or null when there is none.
const problem::KnownExternal* known_external(const problem::ProblemDeclaration& declaration) noexcept {
    return declaration.external ? std::get_if<problem::KnownExternal>(&*declaration.external) : nullptr;
}

// The control domains of a continuous-controls problem (the only kind that is measured).
std::span<const problem::Domain> control_domains(const problem::ProblemDeclaration& declaration) noexcept {
    if (const auto* continuous = std::get_if<problem::ContinuousControls>(&declaration.controls)) {
        return continuous->stages;
    }
    return {};
}

// How many residuals a full run records, so that the list is allocated once.
std::uint64_t planned_residuals(const problem::detail::ResolvedStorage& problem, std::uint64_t n,
                                std::uint64_t horizon) {
    const problem::ProblemDeclaration& declaration = problem.declaration;
    std::uint64_t count = 1;  // the objective
    if (const auto* initial = std::get_if<problem::PointInitial>(&declaration.initial)) {
        count = saturating_add(count, initial->coordinates.size());
    }
    for (const problem::Domain& domain : declaration.states) {
        count = saturating_add(count, planned_membership_residuals(domain));
    }
    for (const problem::Domain& domain : control_domains(declaration)) {
        count = saturating_add(count, planned_membership_residuals(domain));
    }
    count = saturating_add(count, saturating_mul(horizon, n));
    if (const auto& temporal = problem.constraints->temporal) {
        for (const Interval& bound : *temporal->bounds) {
            count = saturating_add(count, (bound.lower ? 1U : 0U) + (bound.upper ? 1U : 0U));
        }
    }
    return count;
}

class TrajectoryChecks {
public:
    TrajectoryChecks(VerificationContext& context, const problem::detail::ResolvedStorage& problem,
                     const TrajectoryWitness& witness)
        : context_(context),
          result_(context.result()),
          problem_(problem),
          declaration_(problem.declaration),
          witness_(witness),
          dimensions_(problem.model.dimensions()),
          horizon_(problem.model.horizon()) {}

    void run() {
        check_bindings(context_);
        if (result_.bindings != VerificationStatus::numerical_pass) {
            return;
        }
        if (!tolerances_valid()) {
            refuse(VerificationStatus::invalid_input);
            context_.add_diagnostic(DiagnosticCode::invalid_argument, "numerical",
                                    "tolerances must be finite and nonnegative");
            return;
        }
        if (witness_.assurance == Assurance::validated) {
            refuse(VerificationStatus::unsupported);
            context_.add_diagnostic(DiagnosticCode::unsupported, "assurance",
                                    "validated trajectory verification is not implemented");
            return;
        }
        context_.check_stop();
        if (!shape_valid()) {
            refuse(VerificationStatus::invalid_input);
            return;
        }
        if (!semantics_supported()) {
            refuse(VerificationStatus::unsupported);
            return;
        }

        // Never more than the residual limit allows; the list grows on its own past the cap.
        const std::uint64_t planned = std::min({planned_residuals(problem_, dimensions_.n, horizon_),
                                                result_.witness.max_residuals, reservation_cap});
        result_.residuals.reserve(static_cast<std::size_t>(planned));

        check_initial();
        check_states();
        check_transitions();
        check_temporal();
        check_objective();

        result_.objective = objective_satisfied_ ? VerificationStatus::numerical_pass : VerificationStatus::violation;
        if (context_.violation_seen()) {
            result_.feasibility = VerificationStatus::violation;
        } else if (context_.unsupported_seen()) {
            result_.feasibility = VerificationStatus::unsupported;
        } else {
            result_.feasibility = VerificationStatus::numerical_pass;
        }
    }

private:
    void refuse(VerificationStatus status) noexcept {
        result_.feasibility = status;
        result_.objective = status;
    }

    bool tolerances_valid() const noexcept {
        const auto valid = [](double t) { return std::isfinite(t) && !(t < 0.0); };
        const VerificationOptions& options = context_.options();
        return valid(options.absolute_tolerance) && valid(options.relative_tolerance);
    }

    // Every shape fault is reported before the answer is given, so one call names them all.
    bool shape_valid() {
        bool ok = true;
        if (witness_.states.size() != saturating_add(horizon_, 1)) {
            context_.add_diagnostic(DiagnosticCode::invalid_argument, "witness.states", shape_message);
            ok = false;
        }
        if (witness_.controls.size() != horizon_) {
            context_.add_diagnostic(DiagnosticCode::invalid_argument, "witness.controls", shape_message);
            ok = false;
        }
        ok = vectors_valid(witness_.states, dimensions_.n, "witness.states") && ok;
        ok = vectors_valid(witness_.controls, dimensions_.m, "witness.controls") && ok;
        if (!std::isfinite(witness_.original_objective)) {
            context_.add_diagnostic(DiagnosticCode::invalid_argument, "witness.original_objective", shape_message);
            ok = false;
        }
        return ok;
    }

    bool vectors_valid(const std::vector<std::vector<double>>& vectors, std::uint64_t length,
                       std::string_view base) {
        bool ok = true;
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            if (vectors[i].size() != length || !all_finite(vectors[i])) {
                NameBuffer& field = context_.field_name();
                field.assign(base).append_index(i);
                context_.add_diagnostic(DiagnosticCode::invalid_argument, field, shape_message);
                ok = false;
            }
        }
        return ok;
    }

    bool semantics_supported() {
        const std::size_t before = result_.diagnostics.size();
        if (declaration_.model == nullptr || declaration_.model->time_domain != model::TimeDomain::discrete) {
            context_.mark_unsupported("model.time_domain", "continuous-time verification is unsupported");
        }
        if (!std::holds_alternative<problem::PointInitial>(declaration_.initial)) {
            context_.mark_unsupported("initial", "set-valued initial semantics are unsupported");
        }
        if (!std::holds_alternative<problem::ContinuousControls>(declaration_.controls)) {
            context_.mark_unsupported("controls", "finite and mixed controls are unsupported");
        }
        if (declaration_.information != problem::InformationPattern::observation_independent) {
            context_.mark_unsupported("information", "observation-dependent control semantics are unsupported");
        }
        if (declaration_.external && known_external(declaration_) == nullptr) {
            context_.mark_unsupported("external", "uncertain external semantics are unsupported");
        }
        return result_.diagnostics.size() == before;
    }

    void check_initial() {
        const auto& initial = std::get<problem::PointInitial>(declaration_.initial).coordinates;
        const std::vector<double>& x0 = witness_.states[0];
        NameBuffer& name = context_.field_name();
        name.assign("initial");
        for (std::size_t i = 0; i < initial.size(); ++i) {
            name.truncate(7);
            name.append_index(i);
            context_.record_difference(name, x0[i], initial[i], true);
        }
    }

    void check_states() {
        NameBuffer& base = context_.stage_name();
        for (std::size_t i = 0; i < declaration_.states.size(); ++i) {
            base.assign("states").append_index(i);
            check_domain_membership(context_, declaration_.states[i], witness_.states[i], base);
        }
    }

    void check_transitions() {
        const std::span<const problem::Domain> controls = control_domains(declaration_);
        const problem::KnownExternal* external = known_external(declaration_);
        NameBuffer& base = context_.stage_name();
        for (std::uint64_t k = 0; k < horizon_; ++k) {
            // The membership check opens with the transition's stop test.
            base.assign("controls").append_index(k);
            check_domain_membership(context_, controls[k], witness_.controls[k], base);
            check_dynamics(k, external != nullptr ? std::span<const double>(external->stages[k])
                                                  : std::span<const double>());
        }
    }

    // x(k+1) = A x(k) + B u(k) [+ E w(k)] + offset, one residual per state row.
    void check_dynamics(std::uint64_t k, std::span<const double> w) {
        const model::StageDynamics& stage = *problem_.model.find_stage(k);
        const std::span<const double> x = witness_.states[k];
        const std::span<const double> u = witness_.controls[k];
        const std::vector<double>& next = witness_.states[k + 1];
        const std::span<const double> offset = stage.offset.values();
        NameBuffer& name = context_.field_name();
        name.assign("dynamics").append_index(k);
        const std::size_t stem = name.size();
        for (std::uint64_t i = 0; i < dimensions_.n; ++i) {
            double sum = offset[i];
            double total = std::fabs(offset[i]);
            context_.accumulate_row(sum, total, stage.A, i, x);
            context_.accumulate_row(sum, total, stage.B, i, u);
            if (!w.empty()) {
                context_.accumulate_row(sum, total, stage.E, i, w);
            }
            const double candidate = next[i];
            const double difference = candidate - sum;
            if (!std::isfinite(difference)) {
                context_.stop(StopReason::arithmetic, nonfinite_message);
            }
            name.truncate(stem);
            name.append_index(i);
            context_.record_residual(name, std::fabs(difference), std::max(std::fabs(candidate), total), true);
        }
    }

    void check_temporal() {
        const auto& temporal = problem_.constraints->temporal;
        if (!temporal) {
            return;
        }
        // The joint history z = x(0), ..., x(T), u(0), ..., u(T-1).
        std::vector<double> z;
        z.reserve(static_cast<std::size_t>(problem_.constraints->joint_width));
        for (const auto& state : witness_.states) {
            z.insert(z.end(), state.begin(), state.end());
        }
        for (const auto& control : witness_.controls) {
            z.insert(z.end(), control.begin(), control.end());
        }
        const numeric::MatrixHandle& matrix = temporal->matrix;
        const std::vector<Interval>& bounds = *temporal->bounds;
        const auto* csr = std::get_if<numeric::detail::CsrData>(&matrix.storage()->data);
        NameBuffer& name = context_.field_name();
        const bool may_stop = context_.stop_possible();
        for (std::uint64_t r = 0; r < matrix.rows(); ++r) {
            double sum = 0.0;
            double total = 0.0;
            if (csr != nullptr) {
                // Only the stored entries, in stored order.
                for (std::uint64_t k = csr->offsets[r]; k < csr->offsets[r + 1]; ++k) {
                    if (may_stop) {
                        context_.check_stop();
                    }
                    context_.add_term(sum, total, csr->values[k], z[csr->indices[k]]);
                }
            } else {
                context_.accumulate_row(sum, total, matrix, r, z);
            }
            const Interval& bound = bounds[r];
            if (bound.lower) {
                const double lower = *bound.lower;
                const double d = lower - sum;
                if (!std::isfinite(d)) {
                    context_.stop(StopReason::arithmetic, nonfinite_message);
                }
                name.assign("temporal").append_index(r).append(".lower");
                context_.record_residual(name, excess_above_zero(d), std::max(std::fabs(lower), total), true);
            }
            if (bound.upper) {
                const double upper = *bound.upper;
                const double e = sum - upper;
                if (!std::isfinite(e)) {
                    context_.stop(StopReason::arithmetic, nonfinite_message);
                }
                name.assign("temporal").append_index(r).append(".upper");
                context_.record_residual(name, excess_above_zero(e), std::max(std::fabs(upper), total), true);
            }
        }
    }

    void check_objective() {
        context_.check_stop();
        const auto evaluated = optimization::evaluate(problem_.objective, witness_.states[horizon_]);
        if (evaluated.index() != 0) {
            context_.stop(StopReason::arithmetic, objective_failure_message);
        }
        const double recomputed = std::get<0>(evaluated);
        result_.recomputed_objective = recomputed;
        const double claimed = witness_.original_objective;
        const double d = context_.require_finite(recomputed - claimed);
        objective_satisfied_ =
            context_.record_residual("objective", std::fabs(d), std::max(std::fabs(claimed), std::fabs(recomputed)),
                                     false);
    }

    VerificationContext& context_;
    TrajectoryVerification& result_;
    const problem::detail::ResolvedStorage& problem_;
    const problem::ProblemDeclaration& declaration_;
    const TrajectoryWitness& witness_;
    model::ModelDimensions dimensions_;
    std::uint64_t horizon_;
    bool objective_satisfied_ = false;
};

// Builds the verification context and runs the checks; a stop ends them with everything
// recorded so far kept in the result.
void run_checks(const problem::detail::ResolvedStorage& problem, const TrajectoryWitness& witness,
                const VerificationOptions& options, TrajectoryVerification& result,
                registry::RegisteredLPQueryRunner* runner) {
    VerificationContext context(&problem, options, result, runner);
    try {
        TrajectoryChecks(context, problem, witness).run();
    } catch (const Stopped&) {
        // The stop is recorded; everything recorded before it stays.
    }
}

}  // namespace

TrajectoryVerification verify_trajectory(const problem::ResolvedProblem& problem, const TrajectoryWitness& witness,
                                         const VerificationOptions& options,
                                         std::shared_ptr<const registry::AdmittedLPProvider> provider) {
    TrajectoryVerification result;
    if (problem != nullptr) {
        result.problem = problem->declaration.identity;
    }
    result.witness = witness;
    result.absolute_tolerance = options.absolute_tolerance;
    result.relative_tolerance = options.relative_tolerance;

    if (problem == nullptr) {
        // Nothing to bind to: the candidate cannot belong to an absent problem.
        result.bindings = VerificationStatus::invalid_input;
        result.diagnostics.push_back(
            Diagnostic{DiagnosticCode::invalid_argument, "problem", "resolved problem is required"});
        return result;
    }

    if (provider == nullptr) {
        run_checks(*problem, witness, options, result, nullptr);
        return result;
    }
    {
        // The runner lives for the checks; its call log is copied out, then it and the
        // provider are released before the result is returned.
        registry::RegisteredLPQueryRunner runner(std::move(provider));
        run_checks(*problem, witness, options, result, &runner);
        result.membership_queries = runner.calls();
    }
    return result;
}

}  // namespace zkt::verification
