#include <zkt/verification/trajectory.hpp>
#include <zkt/verification/trajectory_table.hpp>

#include <zkt/model/model_handle.hpp>
#include <zkt/optimization/evaluate.hpp>
#include <zkt/problem/detail/objective_value.hpp>
#include <zkt/registry/query_runner.hpp>
#include <zkt/verification/detail/bindings.hpp>
#include <zkt/verification/detail/context.hpp>
#include <zkt/verification/detail/dense_stages.hpp>
#include <zkt/verification/detail/guarded_rows.hpp>
#include <zkt/verification/detail/joint_history.hpp>
#include <zkt/verification/detail/membership.hpp>
#include <zkt/verification/detail/smallest_magnitudes.hpp>
#include <zkt/verification/detail/stage_lanes.hpp>
#include <zkt/verification/detail/temporal_lanes.hpp>
#include <zkt/verification/detail/unguarded_rows.hpp>
#include <zkt/verification/detail/value_scan.hpp>
#include <zkt/verification/detail/vertex_hull_membership.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zkt::verification {
namespace {

constexpr std::string_view shape_message = "wrong shape or nonfinite value";

bool all_finite(std::span<const double> values) noexcept {
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// What copying a candidate found: whether every state and control vector has its length and
// finite values, and a bound below every nonzero magnitude among them (NaN when not known),
// which rules out underflowed products for whole verifications at once.
struct CopyFindings {
    bool conforming = false;
    double smallest = std::numeric_limits<double>::quiet_NaN();
};

// The bound a copy finds: every nonzero magnitude is at least this unless a copy saw a smaller
// one, which leaves the exact smallest to be found by the checks. Only a product with a
// coefficient below 2^-522 could underflow above it, so the bound costs no fast path in practice;
// a test per value against it runs in vector lanes where a running minimum would not.
constexpr double copy_magnitude_bound = guarded::scan_magnitude_bound;

// Whether `v` is a nonzero value below the bound.
[[gnu::always_inline]] inline bool below_bound(double v) noexcept {
    return (std::fabs(v) < copy_magnitude_bound) & (v != 0.0);
}

// What the copy reports for the smallest magnitude: the bound, unless a value fell below it.
double found_smallest(bool below) noexcept {
    return below ? std::numeric_limits<double>::quiet_NaN() : copy_magnitude_bound;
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

// The residuals the membership checks of these stages record; stages that share one set (the
// common case) are looked at once.
std::uint64_t planned_stage_residuals(std::span<const problem::Domain> domains) noexcept {
    std::uint64_t count = 0;
    const void* shared = nullptr;
    std::uint64_t shared_count = 0;
    for (const problem::Domain& domain : domains) {
        const auto* set = std::get_if<problem::SetDomain>(&domain);
        const void* payload = set != nullptr ? set->handle.payload.get() : nullptr;
        if (payload == nullptr || payload != shared) {
            shared = payload;
            shared_count = planned_membership_residuals(domain);
        }
        count = saturating_add(count, shared_count);
    }
    return count;
}

// How many residuals a full run records, so that the list is allocated once.
std::uint64_t planned_residuals(const problem::detail::ResolvedStorage& problem, std::uint64_t n,
                                std::uint64_t horizon) {
    const problem::ProblemDeclaration& declaration = problem.declaration;
    std::uint64_t count = 1;  // the objective
    if (const auto* initial = std::get_if<problem::PointInitial>(&declaration.initial)) {
        count = saturating_add(count, initial->coordinates.size());
    }
    count = saturating_add(count, planned_stage_residuals(declaration.states));
    count = saturating_add(count, planned_stage_residuals(control_domains(declaration)));
    count = saturating_add(count, saturating_mul(horizon, n));
    if (const auto& temporal = problem.constraints->temporal) {
        for (const Interval& bound : *temporal->bounds) {
            count = saturating_add(count, (bound.lower ? 1U : 0U) + (bound.upper ? 1U : 0U));
        }
    }
    return count;
}

// The rows of a candidate held as nested vectors.
struct NestedRows {
    const std::vector<std::vector<double>>* vectors;

    std::size_t size() const noexcept { return vectors->size(); }
    std::span<const double> row(std::size_t i) const noexcept { return (*vectors)[i]; }
    // The values of rows [first, first + count), each of length one, gathered into `buffer`.
    const double* values(std::uint64_t first, std::uint64_t count, double* buffer) const noexcept {
        const std::vector<double>* v = vectors->data() + first;
        for (std::uint64_t s = 0; s < count; ++s) buffer[s] = v[s][0];
        return buffer;
    }
    // Rows [first, first + count) of `length` values each, one after another, gathered into
    // `buffer` (count * length values) when `buffer_size` holds them; null otherwise.
    const double* flat(std::uint64_t first, std::uint64_t count, std::size_t length, double* buffer,
                       std::size_t buffer_size) const noexcept {
        if (count * length > buffer_size) return nullptr;
        const std::vector<double>* v = vectors->data() + first;
        for (std::uint64_t s = 0; s < count; ++s) std::memcpy(buffer + s * length, v[s].data(), length * sizeof(double));
        return buffer;
    }
};

// The rows of a candidate's copy as arrays.
struct CopiedRows {
    const CandidateRows* rows;

    std::size_t size() const noexcept { return static_cast<std::size_t>(rows->count); }
    std::span<const double> row(std::size_t i) const noexcept { return rows->row(i); }
    // The values of rows [first, first + count), each of length one: in place.
    const double* values(std::uint64_t first, std::uint64_t count, double* buffer) const noexcept {
        if (rows->offsets.empty()) return rows->values.data() + first;
        for (std::uint64_t s = 0; s < count; ++s) buffer[s] = rows->row(first + s)[0];
        return buffer;
    }
    // Rows [first, first + count) of `length` values each, one after another: in place (a
    // conforming copy's rows all have that length).
    const double* flat(std::uint64_t first, std::uint64_t, std::size_t length, double*, std::size_t) const noexcept {
        return rows->offsets.empty() ? rows->values.data() + first * length : nullptr;
    }
};

// The joint history of a candidate's copy as arrays, whose rows have the lengths n and m: the
// states' values followed by the controls'.
class FlatHistory {
public:
    FlatHistory(const CandidateRows& states, const CandidateRows& controls) noexcept
        : states_(states.values.data()), controls_(controls.values.data()), state_columns_(states.values.size()) {}

    double at(std::uint64_t column) const noexcept {
        return column < state_columns_ ? states_[column] : controls_[column - state_columns_];
    }
    guarded::FlatColumns columns() const noexcept { return {states_, controls_, state_columns_}; }

private:
    const double* states_;
    const double* controls_;
    std::uint64_t state_columns_;
};

// A candidate as the checks read it: its rows, claimed objective, assurance and claims.
struct NestedCandidate {
    NestedRows states;
    NestedRows controls;
    double original_objective;
    Assurance assurance;
    ClaimsView claims;

    static NestedCandidate of(const TrajectoryWitness& w) noexcept {
        return {{&w.states}, {&w.controls}, w.original_objective, w.assurance, ClaimsView::of(w)};
    }
    JointHistory history(std::uint64_t n, std::uint64_t m) const noexcept {
        return JointHistory(*states.vectors, *controls.vectors, n, m);
    }
    ArithmeticResult<double> objective_value(const problem::detail::ResolvedStorage& problem) const {
        return problem::detail::conforming_objective_value(problem, *states.vectors, *controls.vectors);
    }
};

struct CopiedCandidate {
    CopiedRows states;
    CopiedRows controls;
    double original_objective;
    Assurance assurance;
    ClaimsView claims;

    static CopiedCandidate of(const CandidateCopy& c) noexcept {
        return {{&c.states}, {&c.controls}, c.original_objective, c.assurance, ClaimsView::of(c.problem, c.claims)};
    }
    FlatHistory history(std::uint64_t, std::uint64_t) const noexcept {
        return FlatHistory(*states.rows, *controls.rows);
    }
    ArithmeticResult<double> objective_value(const problem::detail::ResolvedStorage& problem) const {
        // A conforming copy's rows all have one length: read in place, with no nested copy.
        const auto flat = [](const CandidateRows& rows) {
            return problem::detail::FlatRows{rows.values.data(), static_cast<std::size_t>(rows.count),
                                             static_cast<std::size_t>(rows.length)};
        };
        return problem::detail::conforming_objective_value(problem, flat(*states.rows), flat(*controls.rows));
    }
};

// The statuses and the recomputed objective a verification decides, in either result form.
struct Verdicts {
    VerificationStatus& bindings;
    VerificationStatus& feasibility;
    VerificationStatus& objective;
    std::optional<double>& recomputed_objective;
};

constexpr std::uint64_t dynamics_code = detail::site_code(ResidualFamily::dynamics, ResidualPart::whole, true);
constexpr std::uint64_t initial_code = detail::site_code(ResidualFamily::initial, ResidualPart::whole, true);
constexpr std::uint64_t lower_code = detail::site_code(ResidualFamily::temporal, ResidualPart::lower, true);
constexpr std::uint64_t upper_code = detail::site_code(ResidualFamily::temporal, ResidualPart::upper, true);
constexpr std::uint64_t objective_code = detail::site_code(ResidualFamily::objective, ResidualPart::whole, false);

template <class Candidate>
class TrajectoryChecks {
public:
    // `copied`: what copying the candidate found, if anything (every state and control vector
    // known to have its length and finite values, and their smallest nonzero magnitude).
    TrajectoryChecks(VerificationContext& context, const problem::detail::ResolvedStorage& problem,
                     const Candidate& witness, const CopyFindings& copied, const Verdicts& verdicts)
        : conforming_(copied.conforming),
          copied_smallest_(copied.conforming ? copied.smallest : std::numeric_limits<double>::quiet_NaN()),
          context_(context),
          result_(verdicts),
          problem_(problem),
          declaration_(problem.declaration),
          witness_(witness),
          dimensions_(problem.model.dimensions()),
          horizon_(problem.model.horizon()) {}

    void run() {
        const bool bound = check_bindings(context_, witness_.claims);
        result_.bindings = bound ? VerificationStatus::numerical_pass : VerificationStatus::invalid_input;
        if (!bound) {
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

        // Storage for the residuals is made once, never for more than the residual limit allows
        // (each result form caps what it reserves, and grows on its own past that); reused
        // storage is kept and grows as needed.
        if (context_.wants_reservation()) {
            const std::uint64_t planned =
                std::min(planned_residuals(problem_, dimensions_.n, horizon_), context_.max_residuals());
            context_.reserve_residuals(static_cast<std::size_t>(planned));
        }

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
        if (conforming_ && witness_.states.size() == saturating_add(horizon_, 1) && witness_.controls.size() == horizon_ &&
            std::isfinite(witness_.original_objective)) {
            return true;
        }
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

    template <class Rows>
    bool vectors_valid(const Rows& vectors, std::uint64_t length, std::string_view base) {
        bool ok = true;
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            const std::span<const double> vector = vectors.row(i);
            if (vector.size() != length || !all_finite(vector)) {
                NameBuffer& field = context_.field_name();
                field.assign(base).append_index(i);
                context_.add_diagnostic(DiagnosticCode::invalid_argument, field, shape_message);
                ok = false;
            }
        }
        return ok;
    }

    bool semantics_supported() {
        const std::size_t before = context_.diagnostic_count();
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
        return context_.diagnostic_count() == before;
    }

    void check_initial() {
        const auto& initial = std::get<problem::PointInitial>(declaration_.initial).coordinates;
        const std::span<const double> x0 = witness_.states.row(0);
        for (std::size_t i = 0; i < initial.size(); ++i) {
            context_.record_difference(detail::PackedSite{0, initial_code + i * detail::site_index_step}, x0[i],
                                       initial[i]);
        }
    }

    // The membership of one stage's point: a set that the stage runs hold opened goes straight
    // to its representation, any other domain through check_domain_membership.
    void check_stage(const problem::detail::StageRun* run, const problem::Domain& domain,
                     std::span<const double> point, const StageRef& stage) {
        if (run != nullptr && run->set != nullptr) {
            context_.check_stop();
            check_opened_set_membership(context_, *run->set, point, stage);
        } else {
            check_domain_membership(context_, domain, point, stage);
        }
    }

    void check_states() {
        NameBuffer& base = context_.stage_name();
        problem::detail::StageRunCursor runs(problem_.stage_runs.states);
        const std::size_t count = declaration_.states.size();
        for (std::size_t i = 0; i < count; ++i) {
            const problem::detail::StageRun* run = runs.at(i);
            const problem::Domain& domain = declaration_.states[i];
            if (std::holds_alternative<problem::UnconstrainedDomain>(domain)) {
                // All that the membership check of such a stage does is its stop test; without a
                // possible stop the rest of the run has nothing to check either.
                context_.check_stop();
                if (run != nullptr && run->tag == problem::DomainTag::unconstrained && !context_.stop_possible()) {
                    i = std::min<std::size_t>(run->end, count) - 1;
                }
                continue;
            }
            if (const auto* point = std::get_if<problem::PointDomain>(&domain)) {
                // What check_domain_membership does for a point, without the stage's name, which
                // a point's residuals are sited without and it gives no diagnostic to.
                context_.check_stop();
                check_point_membership(context_, witness_.states.row(i), point->coordinates,
                                       StageRef{ResidualFamily::states, i, {}});
                continue;
            }
            // Only runs of opened sets have rows for the fast paths (point domains have none).
            if (run != nullptr && run->set != nullptr && run != fast_states_.run) {
                describe_set(fast_states_, run);
            }
            if (run != nullptr && run == fast_states_.run && fast_states_.fast && fast_states_.set->rows != 0) {
                // Runs of stages whose set resolution prepared, a chunk of stages a call, as far
                // as they go; then the stage on its own without guards, where it can be.
                const std::uint64_t end = std::min<std::uint64_t>(run->end, count);
                const std::uint64_t done = dense_state_sets(i, end, *fast_states_.set);
                if (done != i) {
                    i = static_cast<std::size_t>(done) - 1;
                    continue;
                }
                if (fast_state(i, *fast_states_.set)) {
                    continue;
                }
            }
            base.assign("states").append_index(i);
            check_stage(run, domain, witness_.states.row(i), StageRef{ResidualFamily::states, i, base});
        }
    }

    void check_transitions() {
        const std::span<const problem::Domain> controls = control_domains(declaration_);
        const problem::KnownExternal* external = known_external(declaration_);
        problem::detail::StageRunCursor runs(problem_.stage_runs.controls);
        NameBuffer& base = context_.stage_name();
        IndexText index;
        for (std::uint64_t k = 0; k < horizon_; ++k, index.next()) {
            const problem::detail::StageRun* run = runs.at(k);
            if (external == nullptr && dimensions_.n == 1 && dimensions_.m == 1) {
                // Scalar problems: whole runs of transitions at once, as far as they can go.
                const std::uint64_t end = std::min<std::uint64_t>(run != nullptr ? run->end : k, horizon_);
                const std::uint64_t done = scalar_transitions(k, end, run);
                if (done >= horizon_) break;
                if (done != k) {
                    k = done;
                    index = IndexText(k);  // the text of a stage the paths below name
                }
                run = runs.at(k);
            } else if (external == nullptr) {
                // Runs of transitions whose matrices resolution prepared, a chunk of stages a call.
                const std::uint64_t end = std::min<std::uint64_t>(run != nullptr ? run->end : k, horizon_);
                const std::uint64_t done = dense_transitions(k, end, run);
                if (done >= horizon_) break;
                if (done != k) {
                    k = done;
                    index = IndexText(k);  // the text of a stage the paths below name
                }
                run = runs.at(k);
            }
            const std::span<const double> w =
                external != nullptr ? std::span<const double>(external->stages[k]) : std::span<const double>();
            if (fast_transition(k, run, w)) {
                continue;
            }
            // The membership check opens with the transition's stop test.
            base.assign("controls").append(index.view());
            check_stage(run, controls[k], witness_.controls.row(k), StageRef{ResidualFamily::controls, k, base});
            check_dynamics(k, w);
        }
    }

    // The rows of the set of a run that its stages can take on the fast path: an unconstrained
    // run has none, an opened H-polyhedron with dense rows has its own, described at resolution
    // (or here, for a problem with more sets than resolution describes).
    struct FastSet {
        const problem::detail::StageRun* run = nullptr;  // the run described (null: none yet)
        bool fast = false;
        const problem::detail::PreparedSetRows* set = &no_set_rows;
        std::optional<problem::detail::PreparedSetRows> own;  // a description made here
    };
    static constexpr problem::detail::PreparedSetRows no_set_rows{};

    void describe_set(FastSet& fast, const problem::detail::StageRun* run) {
        fast.run = run;
        fast.fast = false;
        fast.set = &no_set_rows;
        if (run == nullptr || context_.stop_possible()) {
            return;
        }
        if (run->tag == problem::DomainTag::unconstrained) {
            fast.fast = true;
            return;
        }
        if (run->set == nullptr) {
            return;
        }
        const auto* h = std::get_if<sets::HPolyhedronData>(&run->set->representation);
        if (h == nullptr) {
            return;
        }
        const problem::detail::PreparedRows& prepared = problem_.prepared_rows;
        if (const problem::detail::PreparedSetRows* described = prepared.set_rows(h)) {
            fast.fast = true;
            fast.set = described;
            return;
        }
        const PolyhedronRows::Entry& rows = context_.polyhedron_rows().of(h, h->H, h->A);
        if (rows.inequalities.csr != nullptr || rows.equalities.csr != nullptr) {
            return;
        }
        fast.fast = true;
        fast.set = &fast.own.emplace(problem::detail::describe_set_rows(prepared, *h, rows.inequalities, rows.equalities));
    }

    // The smallest nonzero magnitude of the candidate's states and controls and of the known
    // external inputs, found once per verification, to rule out underflowed products for the
    // prepared rows.
    double candidate_smallest() {
        if (!candidate_smallest_known_) {
            double smallest = copied_smallest_;
            if (std::isnan(smallest)) {
                smallest = std::numeric_limits<double>::infinity();
                for (std::size_t k = 0; k < witness_.states.size(); ++k) {
                    smallest = std::min(smallest, smallest_nonzero_magnitude(witness_.states.row(k)));
                }
                for (std::size_t k = 0; k < witness_.controls.size(); ++k) {
                    smallest = std::min(smallest, smallest_nonzero_magnitude(witness_.controls.row(k)));
                }
            }
            if (const problem::KnownExternal* external = known_external(declaration_)) {
                for (const std::vector<double>& w : external->stages) {
                    smallest = std::min(smallest, smallest_nonzero_magnitude(w));
                }
            }
            candidate_smallest_ = smallest;
            candidate_smallest_known_ = true;
        }
        return candidate_smallest_;
    }

    // Whether products of a matrix with this smallest magnitude and the candidate's values must
    // be flagged for underflow one by one.
    bool flag_underflow(double smallest) { return !underflow_impossible(smallest, candidate_smallest()); }

    // Rows of at most this many (padded) are summed from prepared columns on the stack.
    static constexpr std::uint64_t column_rows_limit = 256;

    // Rows [0, rows) summed from prepared columns into sum and total (padded_rows(rows) long):
    // each starts as start(i), then every product (columns, x, smallest magnitude) is added in
    // turn. False when an underflow was flagged.
    template <std::size_t K, class Start>
    bool sum_columns(std::uint64_t rows, const std::array<std::pair<const double*, std::span<const double>>, K>& products,
                     const std::array<double, K>& smallest, Start&& start, double* sum, double* total) {
        const std::uint64_t padded = problem::detail::padded_rows(rows);
        for (std::uint64_t i = 0; i < rows; ++i) {
            std::tie(sum[i], total[i]) = start(i);
        }
        for (std::uint64_t i = rows; i < padded; ++i) {
            sum[i] = 0.0;
            total[i] = 0.0;
        }
        bool ok = true;
        for (std::size_t k = 0; k < K; ++k) {
            const std::span<const double> x = products[k].second;
            if (x.empty()) continue;
            ok = guarded::add_columns(context_.column_kernel(), sum, total, static_cast<std::size_t>(padded),
                                      products[k].first, x.data(), x.size(), flag_underflow(smallest[k])) &&
                 ok;
        }
        return ok;
    }

    // The rows of a stage's set on the fast path; false when a guard failed.
    bool fast_set_rows(ResidualFamily family, const MatrixRows& rows, std::span<const double> rhs, bool equalities,
                       std::uint64_t k, std::span<const double> u, const double* columns, double smallest) {
        if (rows.rows == 0) {
            return true;
        }
        const std::uint64_t code =
            detail::site_code(family, equalities ? ResidualPart::equality : ResidualPart::inequality, true);
        if (columns != nullptr && rows.rows <= column_rows_limit && rows.cols == u.size()) {
            alignas(64) double sum[column_rows_limit];
            alignas(64) double total[column_rows_limit];
            const bool summed = sum_columns(rows.rows, std::array{std::pair{columns, u}}, std::array{smallest},
                                            [](std::uint64_t) { return std::pair{0.0, 0.0}; }, sum, total);
            const auto count = static_cast<std::size_t>(rows.rows);
            const guarded::RowVerdict verdict = guarded::finish_bounds(
                context_.column_kernel(), context_.row_target(k, code), equalities, rhs.data(), sum, total, count, context_.tolerances());
            return context_.take_rows(count, verdict) && summed;
        }
        return fast_rows(
            context_, rows.rows, std::array{RowProduct{&rows, u}}, [](std::uint64_t) { return std::pair{0.0, 0.0}; },
            [&](std::uint64_t i, double sum, double total) {
                const double r = rhs[i];
                const double d = sum - r;
                const double violation = equalities ? std::fabs(d) : excess_above_zero(d);
                return context_.write_unguarded(detail::PackedSite{k, code + i * detail::site_index_step}, violation,
                                                std::max(std::fabs(r), total)) &&
                       std::isfinite(d) && std::isfinite(total);
            });
    }

    // State k's set rows summed without guards and written at once, where no stop can be
    // requested and the rows are dense. False, with nothing written, when it cannot be taken or
    // anything failed: the full path then records the stage with every guard.
    bool fast_state(std::uint64_t k, const problem::detail::PreparedSetRows& f) {
        if (!context_.room_for(static_cast<std::size_t>(f.rows))) {
            return false;
        }
        const VerificationContext::Mark mark = context_.mark();
        const std::span<const double> x = witness_.states.row(k);
        const bool ok = fast_set_rows(ResidualFamily::states, f.inequalities, f.h, false, k, x, f.inequality_columns,
                                      f.inequality_smallest) &&
                        fast_set_rows(ResidualFamily::states, f.equalities, f.b, true, k, x, f.equality_columns,
                                      f.equality_smallest);
        if (!ok) [[unlikely]] {
            context_.roll_back(mark);
        }
        return ok;
    }

    // States [k, end) of one run whose set resolution prepared as column copies, in chunks of
    // stages, each chunk's set rows summed and written by one call of the dense stages kernel
    // (with no dynamics rows) and taken back whole when anything failed in it. Returns the first
    // state not written (k when none), from which the per-stage paths go on. Not on the portable
    // path, which takes the states one at a time.
    std::uint64_t dense_state_sets(std::uint64_t k, std::uint64_t end, const problem::detail::PreparedSetRows& f) {
        const guarded::ColumnKernel kernel = context_.column_kernel();
        const std::size_t n = static_cast<std::size_t>(dimensions_.n);
        if (k >= end || !guarded::dense_stages_available(kernel) || n == 0 ||
            (f.inequalities.rows != 0 && (f.inequality_columns == nullptr || f.inequalities.cols != n)) ||
            (f.equalities.rows != 0 && (f.equality_columns == nullptr || f.equalities.cols != n))) {
            return k;
        }
        guarded::DenseStages stages{};
        stages.m = n;  // the states are the points the set rows read
        stages.H = set_matrix(f, false);
        stages.h = f.h.data();
        stages.Aeq = set_matrix(f, true);
        stages.b = f.b.data();
        stages.inequality_code = detail::site_code(ResidualFamily::states, ResidualPart::inequality, true);
        stages.equality_code = detail::site_code(ResidualFamily::states, ResidualPart::equality, true);
        const std::uint64_t per_stage = f.rows;
        std::uint64_t chunk = context_.group_size(64 * per_stage, per_stage) / per_stage;
        // A nested candidate's values are gathered: as many stages as the buffer holds.
        chunk = std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(1, dense_buffer / n));
        double buffer[dense_buffer];
        while (k < end) {
            const std::uint64_t stop = std::min(end, k + chunk);
            if (!context_.room_for(static_cast<std::size_t>((stop - k) * per_stage))) return k;
            stages.u = witness_.states.flat(k, stop - k, n, buffer, dense_buffer);
            if (stages.u == nullptr) return k;
            stages.count = static_cast<std::size_t>(stop - k);
            stages.first = k;
            if (!dense_chunk(kernel, stages, per_stage)) [[unlikely]] return k;
            k = stop;
        }
        return k;
    }

    // One chunk of stages written by the dense stages kernel, taken back whole (false) when any
    // guard failed in it.
    bool dense_chunk(guarded::ColumnKernel kernel, const guarded::DenseStages& stages, std::uint64_t per_stage) {
        const VerificationContext::Mark mark = context_.mark();
        const guarded::RowVerdict verdict =
            guarded::dense_stages(kernel, context_.row_target(0, 0), stages, context_.tolerances());
        if (!context_.take_rows(stages.count * static_cast<std::size_t>(per_stage), verdict)) [[unlikely]] {
            context_.roll_back(mark);
            return false;
        }
        return true;
    }

    // A set's inequality or equality rows as the dense stages kernel reads them (none when it has
    // no such rows).
    guarded::PackedMatrix set_matrix(const problem::detail::PreparedSetRows& f, bool equalities) {
        const MatrixRows& rows = equalities ? f.equalities : f.inequalities;
        if (rows.rows == 0) return guarded::PackedMatrix{};
        guarded::PackedMatrix matrix{equalities ? f.equality_columns : f.inequality_columns,
                                     static_cast<std::size_t>(rows.rows), static_cast<std::size_t>(rows.cols),
                                     static_cast<std::size_t>(problem::detail::padded_rows(rows.rows)),
                                     flag_underflow(equalities ? f.equality_smallest : f.inequality_smallest)};
        matrix.tiles = equalities ? f.equality_tiles : f.inequality_tiles;
        matrix.entry_columns = equalities ? f.equality_entry_columns : f.inequality_entry_columns;
        matrix.entry_values = equalities ? f.equality_entry_values : f.inequality_entry_values;
        return matrix;
    }

    // Transition k (its control's set rows, then its dynamics rows) summed without guards and
    // written at once, where no stop can be requested and its matrices are dense. False, with
    // nothing written, when it cannot be taken or anything failed: the full path then records
    // the transition with every guard, and any stop falls where it falls there.
    bool fast_transition(std::uint64_t k, const problem::detail::StageRun* run, std::span<const double> w) {
        if (run != fast_controls_.run) {
            describe_set(fast_controls_, run);
        }
        if (!fast_controls_.fast) {
            return false;
        }
        const problem::detail::PreparedSetRows& s = *fast_controls_.set;
        const model::StageDynamics& stage = plan_dynamics(k);
        if (!dynamics_dense_ || (!w.empty() && (*dynamics_rows_)[2].csr != nullptr)) {
            return false;
        }
        if (!context_.room_for(static_cast<std::size_t>(s.rows + dimensions_.n))) {
            return false;
        }
        const VerificationContext::Mark mark = context_.mark();
        const std::span<const double> u = witness_.controls.row(k);
        bool ok = fast_set_rows(ResidualFamily::controls, s.inequalities, s.h, false, k, u,
                                s.inequality_columns, s.inequality_smallest);
        ok = ok && fast_set_rows(ResidualFamily::controls, s.equalities, s.b, true, k, u,
                                 s.equality_columns, s.equality_smallest);
        if (ok) {
            const std::span<const double> next = witness_.states.row(k + 1);
            const std::span<const double> offset = stage.offset.values();
            const auto start = [&](std::uint64_t i) { return std::pair{offset[i], std::fabs(offset[i])}; };
            const std::span<const double> x = witness_.states.row(k);
            const problem::detail::PreparedRows& prepared = problem_.prepared_rows;
            const problem::detail::PreparedDynamics* pd = prepared.dynamics(k);
            const double* A = pd != nullptr ? prepared.columns(pd->A) : nullptr;
            const double* B = pd != nullptr ? prepared.columns(pd->B) : nullptr;
            const double* E = pd != nullptr ? prepared.columns(pd->E) : nullptr;
            const bool packed = A != nullptr && (B != nullptr || u.empty()) && (E != nullptr || w.empty()) &&
                                dimensions_.n <= column_rows_limit;
            if (packed) {
                alignas(64) double sum[column_rows_limit];
                alignas(64) double total[column_rows_limit];
                const bool summed =
                    sum_columns(dimensions_.n, std::array{std::pair{A, x}, std::pair{B, u}, std::pair{E, w}},
                                std::array{pd->A.smallest, pd->B.smallest, pd->E.smallest}, start, sum, total);
                const auto count = static_cast<std::size_t>(dimensions_.n);
                const guarded::RowVerdict verdict = guarded::finish_differences(
                    context_.column_kernel(), context_.row_target(k, dynamics_code), next.data(), sum, total, count, context_.tolerances());
                ok = context_.take_rows(count, verdict) && summed;
            } else {
                const auto finish = [&](std::uint64_t i, double sum, double total) {
                    const double candidate = next[i];
                    const double difference = candidate - sum;
                    return context_.write_unguarded(detail::PackedSite{k, dynamics_code + i * detail::site_index_step},
                                                    std::fabs(difference), std::max(std::fabs(candidate), total)) &&
                           std::isfinite(difference) && std::isfinite(total);
                };
                const RowProduct Ax{&(*dynamics_rows_)[0], x};
                const RowProduct Bu{&(*dynamics_rows_)[1], u};
                ok = w.empty() ? fast_rows(context_, dimensions_.n, std::array{Ax, Bu}, start, finish)
                               : fast_rows(context_, dimensions_.n,
                                           std::array{Ax, Bu, RowProduct{&(*dynamics_rows_)[2], w}}, start, finish);
            }
        }
        if (!ok) [[unlikely]] {
            context_.roll_back(mark);
        }
        return ok;
    }

    // Stages per chunk of the scalar problems' path.
    static constexpr std::uint64_t scalar_chunk = 64;

    // Transitions [k, end) of one run of a problem with n = m = 1, in chunks of stages: each
    // chunk's control rows and dynamics rows summed without guards and written stage by stage,
    // then taken back whole when anything failed in it. Returns the first transition not
    // written (k when none), from which the per-transition paths go on.
    std::uint64_t scalar_transitions(std::uint64_t k, std::uint64_t end, const problem::detail::StageRun* run) {
        if (run != fast_controls_.run) {
            describe_set(fast_controls_, run);
        }
        const problem::detail::PreparedSetRows& s = *fast_controls_.set;
        if (!fast_controls_.fast || s.equalities.rows != 0 ||
            s.inequalities.rows > guarded::scalar_stage_rows) {
            return k;
        }
        const MatrixRows& H = s.inequalities;
        const std::uint64_t rows = H.rows;
        // Stages per chunk: 64, or as many as the sink takes in one group.
        const std::uint64_t chunk = context_.group_size(scalar_chunk * (rows + 1), rows + 1) / (rows + 1);
        double coefficient[guarded::scalar_stage_rows];
        for (std::uint64_t i = 0; i < rows; ++i) coefficient[i] = H.values[i * H.row_stride];
        const bool shared_dynamics = horizon_ != 0 && problem_.model.find_stage(0) == problem_.model.find_stage(horizon_ - 1);
        guarded::ScalarStages stages{};
        stages.coefficient = coefficient;
        stages.h = s.h.data();
        stages.rows = static_cast<std::size_t>(rows);
        stages.control_code = detail::site_code(ResidualFamily::controls, ResidualPart::inequality, true);
        stages.dynamics_code = dynamics_code;
        double x[scalar_chunk + 1];
        double u[scalar_chunk];
        while (k < end) {
            const model::StageDynamics& stage = plan_dynamics(k);
            if (!dynamics_dense_) return k;
            std::uint64_t stop = std::min(end, k + chunk);
            if (!context_.room_for(static_cast<std::size_t>((stop - k) * (rows + 1)))) return k;
            if (!shared_dynamics) {
                // The chunk ends where the dynamics change.
                std::uint64_t j = k + 1;
                while (j < stop && problem_.model.find_stage(j) == &stage) ++j;
                stop = j;
            }
            stages.x = witness_.states.values(k, stop - k + 1, x);
            stages.u = witness_.controls.values(k, stop - k, u);
            stages.count = static_cast<std::size_t>(stop - k);
            stages.first = k;
            stages.a = (*dynamics_rows_)[0].values[0];
            stages.b = (*dynamics_rows_)[1].values[0];
            stages.offset = stage.offset.values()[0];
            const VerificationContext::Mark mark = context_.mark();
            const guarded::RowVerdict verdict = guarded::scalar_stages(context_.column_kernel(), context_.row_target(0, 0),
                                                                       stages, context_.tolerances());
            if (!context_.take_rows(stages.count * static_cast<std::size_t>(rows + 1), verdict)) [[unlikely]] {
                context_.roll_back(mark);
                return k;
            }
            k = stop;
        }
        return k;
    }

    // Values of states and controls gathered per chunk of the dense path, for a candidate held
    // as nested vectors.
    static constexpr std::size_t dense_buffer = 1024;

    // Transitions [k, end) of one run whose control set and dynamics resolution prepared as
    // column copies (and no known external input), in chunks of stages, each chunk summed and
    // written by one call of the dense stages kernel and taken back whole when anything failed in
    // it. Returns the first transition not written (k when none), from which the per-transition
    // paths go on. Not on the portable path, which takes the transitions one at a time.
    std::uint64_t dense_transitions(std::uint64_t k, std::uint64_t end, const problem::detail::StageRun* run) {
        const guarded::ColumnKernel kernel = context_.column_kernel();
        if (k >= end || !guarded::dense_stages_available(kernel)) return k;
        if (run != fast_controls_.run) {
            describe_set(fast_controls_, run);
        }
        const FastSet& fast = fast_controls_;
        const problem::detail::PreparedSetRows& f = *fast.set;
        const std::size_t n = static_cast<std::size_t>(dimensions_.n);
        const std::size_t m = static_cast<std::size_t>(dimensions_.m);
        if (!fast.fast || (f.inequalities.rows != 0 && (f.inequality_columns == nullptr || f.inequalities.cols != m)) ||
            (f.equalities.rows != 0 && (f.equality_columns == nullptr || f.equalities.cols != m)) || n == 0) {
            return k;
        }
        const problem::detail::PreparedRows& prepared = problem_.prepared_rows;
        const auto packed = [&](const double* columns, const MatrixRows& rows, double smallest) {
            return guarded::PackedMatrix{columns, static_cast<std::size_t>(rows.rows), static_cast<std::size_t>(rows.cols),
                                         static_cast<std::size_t>(problem::detail::padded_rows(rows.rows)),
                                         flag_underflow(smallest)};
        };
        guarded::DenseStages stages{};
        stages.n = n;
        stages.m = m;
        stages.H = set_matrix(f, false);
        stages.h = f.h.data();
        stages.Aeq = set_matrix(f, true);
        stages.b = f.b.data();
        stages.inequality_code = detail::site_code(ResidualFamily::controls, ResidualPart::inequality, true);
        stages.equality_code = detail::site_code(ResidualFamily::controls, ResidualPart::equality, true);
        stages.dynamics_code = dynamics_code;
        const std::uint64_t per_stage = f.rows + dimensions_.n;
        std::uint64_t chunk = context_.group_size(64 * per_stage, per_stage) / per_stage;
        // A nested candidate's values are gathered: as many stages as the buffers hold.
        chunk = std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(1, dense_buffer / n - 1));
        if (m != 0) chunk = std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(1, dense_buffer / m));
        const bool shared_dynamics = problem_.model.find_stage(0) == problem_.model.find_stage(horizon_ - 1);
        double x_buffer[dense_buffer];
        double u_buffer[dense_buffer];
        while (k < end) {
            const model::StageDynamics& stage = plan_dynamics(k);
            const problem::detail::PreparedDynamics* pd = prepared.dynamics(k);
            if (!dynamics_dense_ || pd == nullptr) return k;
            const double* A = prepared.columns(pd->A);
            const double* B = prepared.columns(pd->B);
            if (A == nullptr || (m != 0 && B == nullptr) || (*dynamics_rows_)[0].cols != n || (*dynamics_rows_)[1].cols != m) {
                return k;
            }
            std::uint64_t stop = std::min(end, k + chunk);
            if (!context_.room_for(static_cast<std::size_t>((stop - k) * per_stage))) return k;
            if (!shared_dynamics) {
                // The chunk ends where the dynamics change.
                std::uint64_t j = k + 1;
                while (j < stop && problem_.model.find_stage(j) == &stage) ++j;
                stop = j;
            }
            stages.x = witness_.states.flat(k, stop - k + 1, n, x_buffer, dense_buffer);
            stages.u = m != 0 ? witness_.controls.flat(k, stop - k, m, u_buffer, dense_buffer) : x_buffer;
            if (stages.x == nullptr || stages.u == nullptr) return k;
            stages.count = static_cast<std::size_t>(stop - k);
            stages.first = k;
            stages.A = packed(A, (*dynamics_rows_)[0], pd->A.smallest);
            stages.B = m != 0 ? packed(B, (*dynamics_rows_)[1], pd->B.smallest) : guarded::PackedMatrix{};
            stages.offset = stage.offset.values().data();
            if (!dense_chunk(kernel, stages, per_stage)) [[unlikely]] return k;
            k = stop;
        }
        return k;
    }

    // The dynamics of transition k, with their rows looked up once for every transition that
    // shares them.
    const model::StageDynamics& plan_dynamics(std::uint64_t k) {
        const model::StageDynamics& stage = *problem_.model.find_stage(k);
        if (&stage != planned_stage_) {
            planned_stage_ = &stage;
            dynamics_rows_ = problem_.prepared_rows.dynamics_rows(k);
            if (dynamics_rows_ == nullptr) {
                own_dynamics_rows_ = {matrix_rows(stage.A), matrix_rows(stage.B), matrix_rows(stage.E)};
                dynamics_rows_ = &own_dynamics_rows_;
            }
            dynamics_dense_ = (*dynamics_rows_)[0].csr == nullptr && (*dynamics_rows_)[1].csr == nullptr;
        }
        return stage;
    }

    // x(k+1) = A x(k) + B u(k) [+ E w(k)] + offset, one residual per state row.
    void check_dynamics(std::uint64_t k, std::span<const double> w) {
        const model::StageDynamics& stage = plan_dynamics(k);
        const std::span<const double> next = witness_.states.row(k + 1);
        const std::span<const double> offset = stage.offset.values();
        const auto finish = [&](std::uint64_t i, double sum, double total) {
            const double candidate = next[i];
            const double difference = candidate - sum;
            if (!std::isfinite(difference)) {
                context_.stop(StopReason::arithmetic, nonfinite_message);
            }
            context_.record(detail::PackedSite{k, dynamics_code + i * detail::site_index_step}, std::fabs(difference),
                            std::max(std::fabs(candidate), total));
        };
        const auto start = [&](std::uint64_t i) { return std::pair{offset[i], std::fabs(offset[i])}; };
        const RowProduct Ax{&(*dynamics_rows_)[0], witness_.states.row(k)};
        const RowProduct Bu{&(*dynamics_rows_)[1], witness_.controls.row(k)};
        if (w.empty()) {
            guarded_rows(context_, dimensions_.n, std::array{Ax, Bu}, start, finish);
        } else {
            guarded_rows(context_, dimensions_.n, std::array{Ax, Bu, RowProduct{&(*dynamics_rows_)[2], w}}, start, finish);
        }
    }

    void check_temporal() {
        const auto& temporal = problem_.constraints->temporal;
        if (!temporal) {
            return;
        }
        const auto z = witness_.history(dimensions_.n, dimensions_.m);
        const numeric::MatrixHandle& matrix = temporal->matrix;
        const std::vector<Interval>& bounds = *temporal->bounds;
        // Temporal rows are always stored sparse (resolution builds them so).
        const auto& csr = std::get<numeric::detail::CsrData>(matrix.storage()->data);
        const std::uint64_t rows = matrix.rows();
        std::uint64_t r = 0;
        if (!context_.stop_possible()) {
            // Chunks of rows on the fast path, as far as they go; the rest row by row. A chunk
            // is 128 rows, or as many as the sink takes in one group.
            const std::uint64_t chunk = context_.group_size(256, 2) / 2;
            while (r < rows) {
                const std::uint64_t end = std::min(rows, r + chunk);
                if (!fast_temporal_rows(csr, bounds, z, r, end)) break;
                r = end;
            }
        }
        for (; r < rows; ++r) {
            double sum = 0.0;
            double total = 0.0;
            temporal_row(csr, r, z, sum, total);
            const Interval& bound = bounds[r];
            if (bound.lower) {
                const double lower = *bound.lower;
                const double d = lower - sum;
                if (!std::isfinite(d)) {
                    context_.stop(StopReason::arithmetic, nonfinite_message);
                }
                context_.record(detail::PackedSite{0, lower_code + r * detail::site_index_step}, excess_above_zero(d),
                                std::max(std::fabs(lower), total));
            }
            if (bound.upper) {
                const double upper = *bound.upper;
                const double e = sum - upper;
                if (!std::isfinite(e)) {
                    context_.stop(StopReason::arithmetic, nonfinite_message);
                }
                context_.record(detail::PackedSite{0, upper_code + r * detail::site_index_step}, excess_above_zero(e),
                                std::max(std::fabs(upper), total));
            }
        }
    }

    // Temporal rows [first, end) summed and written without guards; false, with nothing
    // written, when they do not fit or anything failed, for the full path to take them.
    template <class History>
    bool fast_temporal_rows(const numeric::detail::CsrData& csr, const std::vector<Interval>& bounds,
                            const History& z, std::uint64_t first, std::uint64_t end) {
        if (!context_.room_for(static_cast<std::size_t>(2 * (end - first)))) {
            return false;
        }
        const VerificationContext::Mark mark = context_.mark();
        const guarded::RowTarget target = context_.row_target(0, 0);
        guarded::RowFlags flags;
        std::size_t written = 0;
        if constexpr (std::is_same_v<History, FlatHistory>) {
            const guarded::TemporalRows<guarded::FlatColumns> rows{&csr, bounds.data(), z.columns(), lower_code,
                                                                   upper_code};
            written = guarded::temporal_lanes(context_.column_kernel(), *target.columns, target.at, rows, first, end,
                                              context_.tolerances(), flags);
        } else {
            const guarded::TemporalRows<JointHistory> rows{&csr, bounds.data(), z, lower_code, upper_code};
            written = guarded::temporal_lanes(context_.column_kernel(), *target.columns, target.at, rows, first, end,
                                              context_.tolerances(), flags);
        }
        if (!context_.take_rows(written, guarded::RowVerdict{!flags.bad, flags.violated})) [[unlikely]] {
            context_.roll_back(mark);
            return false;
        }
        return true;
    }

    // Only the stored entries, in stored order. Without a possible stop the terms are summed
    // unguarded and the row checked once at its end (a nonfinite value absorbs every later
    // addition; an underflow is flagged as it happens); a row that failed is summed again term
    // by term, which stops at the failing term with its message.
    template <class History>
    void temporal_row(const numeric::detail::CsrData& csr, std::uint64_t r, const History& z, double& sum,
                      double& total) {
        const std::uint64_t begin = csr.offsets[r];
        const std::uint64_t end = csr.offsets[r + 1];
        if (!context_.stop_possible()) {
            double s = sum;
            double t_total = total;
            bool underflow = false;
            for (std::uint64_t k = begin; k < end; ++k) {
                const double a = csr.values[k];
                const double v = z.at(csr.indices[k]);
                const double t = a * v;
                s = s + t;
                t_total = t_total + std::fabs(t);
                if (t == 0.0) [[unlikely]] {
                    underflow = underflow || (a != 0.0 && v != 0.0);
                }
            }
            if (!underflow && std::isfinite(s) && std::isfinite(t_total)) {
                sum = s;
                total = t_total;
                return;
            }
        }
        for (std::uint64_t k = begin; k < end; ++k) {
            context_.accumulate_term(sum, total, csr.values[k], z.at(csr.indices[k]));
        }
    }

    void check_objective() {
        context_.check_stop();
        // The stage costs, the history cost and the terminal objective (objective_value.hpp).
        const auto evaluated = witness_.objective_value(problem_);
        if (evaluated.index() != 0) {
            context_.stop(StopReason::arithmetic, objective_failure_message);
        }
        const double recomputed = std::get<0>(evaluated);
        result_.recomputed_objective = recomputed;
        const double claimed = witness_.original_objective;
        const double d = context_.require_finite(recomputed - claimed);
        objective_satisfied_ = context_.record(detail::PackedSite{0, objective_code}, std::fabs(d),
                                               std::max(std::fabs(claimed), std::fabs(recomputed)));
    }

    bool conforming_;
    double copied_smallest_;  // a bound below the candidate's nonzero magnitudes; NaN when the copy found none
    VerificationContext& context_;
    Verdicts result_;
    const problem::detail::ResolvedStorage& problem_;
    const problem::ProblemDeclaration& declaration_;
    const Candidate& witness_;
    model::ModelDimensions dimensions_;
    std::uint64_t horizon_;
    bool objective_satisfied_ = false;
    const model::StageDynamics* planned_stage_ = nullptr;
    // A, B and E of planned_stage_, set with it: the problem's own where resolution described
    // them, otherwise own_dynamics_rows_.
    const std::array<MatrixRows, 3>* dynamics_rows_ = nullptr;
    std::array<MatrixRows, 3> own_dynamics_rows_;
    bool dynamics_dense_ = false;              // A and B of planned_stage_ are dense
    FastSet fast_controls_;  // the set of the control run last met
    FastSet fast_states_;    // and of the state run
    double candidate_smallest_ = 0.0;
    bool candidate_smallest_known_ = false;
};

// Builds the verification context and runs the checks; a stop ends them with everything
// recorded so far kept in the result.
template <class Candidate>
void run_checks(const problem::detail::ResolvedStorage& problem, const Candidate& candidate, const CopyFindings& copied,
                const VerificationOptions& options, const ResultParts& parts, ResidualSink& sink,
                const ResidualCursor& start, const Verdicts& verdicts, registry::RegisteredLPQueryRunner* runner) {
    VerificationContext context(&problem, options, parts, sink, start, runner);
    try {
        TrajectoryChecks<Candidate>(context, problem, candidate, copied, verdicts).run();
    } catch (const Stopped&) {
        // The stop is recorded; everything recorded before it stays.
    }
    context.finish();
}

// The checks, with a query runner on the provider when there is one: its call log is copied
// out, then it and the provider are released before the call returns.
template <class Candidate>
void run_verification(const problem::detail::ResolvedStorage& problem, const Candidate& candidate,
                      const CopyFindings& copied,
                      const VerificationOptions& options, const ResultParts& parts, ResidualSink& sink,
                      const ResidualCursor& start, const Verdicts& verdicts,
                      std::shared_ptr<const registry::AdmittedLPProvider> provider,
                      std::vector<registry::LPCallRecord>& membership_queries) {
    if (provider == nullptr) {
        run_checks(problem, candidate, copied, options, parts, sink, start, verdicts, nullptr);
        return;
    }
    registry::RegisteredLPQueryRunner runner(std::move(provider));
    run_checks(problem, candidate, copied, options, parts, sink, start, verdicts, &runner);
    membership_queries = runner.calls();
}

// Nothing to bind to: the candidate cannot belong to an absent problem.
void refuse_absent_problem(const VerificationOptions& options, const ResultParts& parts, ResidualSink& sink,
                           const ResidualCursor& start, VerificationStatus& bindings) {
    VerificationContext context(nullptr, options, parts, sink, start);
    bindings = VerificationStatus::invalid_input;
    context.add_diagnostic(DiagnosticCode::invalid_argument, "problem", "resolved problem is required");
    context.finish();
}

// Whether every value is finite; `below` is set when a nonzero value is below
// copy_magnitude_bound. When `to` is not null the values are copied there in the same pass.
bool scan_values(double* to, const double* from, std::size_t count, bool& below) noexcept {
    return guarded::scan_values(guarded::column_kernel(), to, from, count, below);
}

// to = from, vector by vector: a vector of the same length is overwritten in place. Returns
// whether every vector has `length` values, all finite, as the shape check asks; the values are
// looked at as they are copied, so that the check need not read them again, and their smallest
// nonzero magnitude is folded into `smallest`.
bool copy_vectors(std::vector<std::vector<double>>& to, const std::vector<std::vector<double>>& from,
                  std::uint64_t length, bool& below) {
    const std::size_t count = from.size();
    if (to.empty()) {
        // A fresh result: one allocation per vector.
        to = from;
        bool conforming = true;
        for (const std::vector<double>& vector : from) {
            conforming = scan_values(nullptr, vector.data(), vector.size(), below) && conforming &&
                         vector.size() == length;
        }
        return conforming;
    }
    if (to.size() != count) {
        to.resize(count);
    }
    std::vector<double>* out = to.data();
    const std::vector<double>* in = from.data();
    bool conforming = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = in[i].size();
        if (out[i].size() != size) [[unlikely]] {
            out[i] = in[i];
            conforming = scan_values(nullptr, in[i].data(), size, below) && conforming && size == length;
            continue;
        }
        const double* source = in[i].data();
        double* target = out[i].data();
        if (size > 4) {
            std::memcpy(target, source, size * sizeof(double));
            conforming = scan_values(nullptr, source, size, below) && conforming && size == length;
        } else {
            // The short vectors of small problems: copied and looked at in one pass, without a
            // library call or a branch per value.
            bool finite = true;
            bool small = false;
            for (std::size_t j = 0; j < size; ++j) {
                const double v = source[j];
                target[j] = v;
                finite = finite & std::isfinite(v);
                small = small | below_bound(v);
            }
            below = below | small;
            conforming = conforming & (size == length) & finite;
        }
    }
    return conforming;
}

// The candidate's copy, reusing the storage of the one it replaces. Reports whether its states
// and controls all have the lengths n and m and finite values (not when `dimensions` is null,
// for a verification without a problem) and their smallest nonzero magnitude.
CopyFindings copy_witness(TrajectoryWitness& to, const TrajectoryWitness& from,
                          const model::ModelDimensions* dimensions) {
    const std::uint64_t n = dimensions != nullptr ? dimensions->n : 0;
    const std::uint64_t m = dimensions != nullptr ? dimensions->m : 0;
    if (&to == &from) {
        return {};  // nothing is copied, so nothing is known
    }
    CopyFindings found;
    bool below = false;
    found.conforming = dimensions != nullptr;
    copy_text(to.problem, from.problem);
    found.conforming = copy_vectors(to.states, from.states, n, below) && found.conforming;
    found.conforming = copy_vectors(to.controls, from.controls, m, below) && found.conforming;
    found.smallest = found_smallest(below);
    to.original_objective = from.original_objective;
    to.assurance = from.assurance;
    // The claims are rarely present: assigning absent ones costs only their tests.
    if (to.outcome || from.outcome) to.outcome = from.outcome;
    if (to.family || from.family) to.family = from.family;
    if (to.bounds.lower || from.bounds.lower) to.bounds.lower = from.bounds.lower;
    if (to.bounds.upper || from.bounds.upper) to.bounds.upper = from.bounds.upper;
    if (!to.backend_bounds.empty() || !from.backend_bounds.empty()) to.backend_bounds = from.backend_bounds;
    to.max_residuals = from.max_residuals;
    to.max_membership_queries = from.max_membership_queries;
    return found;
}

// The initial values of either result form's method, tolerances, statuses, recomputed
// objective and call log.
template <class Result>
void start_verdicts(Result& result, const VerificationOptions& options) {
    copy_text(result.method, trajectory_method);
    copy_text(result.method_version, trajectory_method_version);
    result.absolute_tolerance = options.absolute_tolerance;
    result.relative_tolerance = options.relative_tolerance;
    result.stop_reason = StopReason::none;
    result.bindings = VerificationStatus::not_checked;
    result.feasibility = VerificationStatus::not_checked;
    result.objective = VerificationStatus::not_checked;
    result.optimality = VerificationStatus::unsupported;
    result.completeness = VerificationStatus::unsupported;
    result.validated = VerificationStatus::unsupported;
    result.recomputed_objective.reset();
    result.membership_queries.clear();
}

// The result's initial values. Its residual and diagnostic lists are written over by the
// verification context, which keeps their entries' storage. Returns what copy_witness found.
CopyFindings start_result(TrajectoryVerification& result, const problem::ResolvedProblem& problem,
                          const TrajectoryWitness& witness, const VerificationOptions& options) {
    CopyFindings found;
    if (problem != nullptr) {
        copy_text(result.problem, problem->declaration.identity);
        const model::ModelDimensions dimensions = problem->model.dimensions();
        found = copy_witness(result.witness, witness, &dimensions);
    } else {
        result.problem.clear();
        copy_witness(result.witness, witness, nullptr);
    }
    start_verdicts(result, options);
    return found;
}

// `to` = the rows of an array of `count` rows, reusing its storage. Returns whether every row
// has `length` values, all finite. An array whose size is no multiple of its row count is kept
// with rows of length 0, which the shape check reports one by one.
bool copy_rows(CandidateRows& to, std::span<const double> from, std::uint64_t count, std::uint64_t length,
               bool& below) {
    const std::size_t size = from.size();
    const bool divisible = count != 0 ? size % count == 0 : size == 0;
    to.count = count;
    to.length = count != 0 && divisible ? size / count : 0;
    if (!to.offsets.empty()) to.offsets.clear();
    bool finite = true;
    if (from.data() == to.values.data() && size == to.values.size()) {
        finite = scan_values(nullptr, from.data(), size, below);  // the result's own copy: nothing to copy
    } else if (from.data() >= to.values.data() && from.data() < to.values.data() + to.values.capacity()) {
        const std::vector<double> moved(from.begin(), from.end());  // a part of the copy itself
        to.values = moved;
        finite = scan_values(nullptr, moved.data(), size, below);
    } else {
        if (to.values.size() != size) {
            to.values.resize(size);  // in place when the capacity suffices
        }
        finite = scan_values(to.values.data(), from.data(), size, below);
    }
    return divisible && finite && (count == 0 || to.length == length);
}

// `to` = nested vectors as rows, reusing its storage; vectors of unequal lengths are kept with
// their offsets. Returns whether every vector has `length` values, all finite.
bool copy_rows(CandidateRows& to, const std::vector<std::vector<double>>& from, std::uint64_t length,
               bool& below) {
    std::size_t size = 0;
    bool uniform = true;
    for (const std::vector<double>& vector : from) {
        size += vector.size();
        uniform = uniform && vector.size() == from.front().size();
    }
    to.count = from.size();
    to.length = from.empty() ? 0 : from.front().size();
    if (to.values.size() != size) to.values.resize(size);
    to.offsets.clear();
    if (!uniform) to.offsets.reserve(from.size() + 1);
    bool finite = true;
    std::size_t at = 0;
    for (const std::vector<double>& vector : from) {
        if (!uniform) to.offsets.push_back(at);
        finite = scan_values(to.values.data() + at, vector.data(), vector.size(), below) && finite;
        at += vector.size();
    }
    if (!uniform) to.offsets.push_back(at);
    return uniform && finite && (from.empty() || to.length == length);
}

void copy_claims(TrajectoryClaims& to, const TrajectoryClaims* from) {
    static const TrajectoryClaims none;
    const TrajectoryClaims& source = from != nullptr ? *from : none;
    if (&to == &source) return;
    // The claims are rarely present: assigning absent ones costs only their tests.
    if (to.outcome || source.outcome) to.outcome = source.outcome;
    if (to.family || source.family) to.family = source.family;
    if (to.bounds.lower || source.bounds.lower) to.bounds.lower = source.bounds.lower;
    if (to.bounds.upper || source.bounds.upper) to.bounds.upper = source.bounds.upper;
    if (!to.backend_bounds.empty() || !source.backend_bounds.empty()) to.backend_bounds = source.backend_bounds;
}

// The table's initial values, but for its candidate copy.
void start_table(TrajectoryTable& result, const problem::ResolvedProblem& problem,
                 const VerificationOptions& options) {
    if (problem != nullptr) {
        copy_text(result.problem, problem->declaration.identity);
    } else {
        result.problem.clear();
    }
    start_verdicts(result, options);
}

// The table's verification of its candidate copy, which `conforming` describes.
void verify_copy(TrajectoryTable& result, const problem::ResolvedProblem& problem, const CopyFindings& copied,
                 const VerificationOptions& options, std::shared_ptr<const registry::AdmittedLPProvider> provider) {
    TableSink sink(result.residuals);
    const CandidateCopy& candidate = result.candidate;
    const ResultParts parts{&result.problem,         &result.diagnostics,     &result.spare_diagnostics,
                            &result.stop_reason,     candidate.max_residuals, candidate.max_membership_queries};
    if (problem == nullptr) {
        refuse_absent_problem(options, parts, sink, sink.start(), result.bindings);
        return;
    }
    const Verdicts verdicts{result.bindings, result.feasibility, result.objective, result.recomputed_objective};
    run_verification(*problem, CopiedCandidate::of(candidate), copied, options, parts, sink, sink.start(),
                     verdicts, std::move(provider), result.membership_queries);
}

bool is_witness_failure(const Diagnostic& diagnostic) noexcept {
    return diagnostic.message == witness_fails_message;
}

}  // namespace

std::span<const double> CandidateRows::row(std::uint64_t i) const noexcept {
    if (offsets.empty()) {
        return {values.data() + i * length, static_cast<std::size_t>(length)};
    }
    const auto first = static_cast<std::size_t>(offsets[i]);
    return {values.data() + first, static_cast<std::size_t>(offsets[i + 1]) - first};
}

TrajectoryWitness CandidateCopy::to_witness() const {
    TrajectoryWitness w;
    w.problem = problem;
    const auto nested = [](const CandidateRows& rows) {
        std::vector<std::vector<double>> out;
        out.reserve(static_cast<std::size_t>(rows.count));
        for (std::uint64_t i = 0; i < rows.count; ++i) {
            const std::span<const double> row = rows.row(i);
            out.emplace_back(row.begin(), row.end());
        }
        return out;
    };
    w.states = nested(states);
    w.controls = nested(controls);
    w.original_objective = original_objective;
    w.assurance = assurance;
    w.outcome = claims.outcome;
    w.family = claims.family;
    w.bounds = claims.bounds;
    w.backend_bounds = claims.backend_bounds;
    w.max_residuals = max_residuals;
    w.max_membership_queries = max_membership_queries;
    return w;
}

TrajectoryVerification TrajectoryTable::to_verification() const {
    TrajectoryVerification out;
    out.problem = problem;
    out.witness = candidate.to_witness();
    out.method = method;
    out.method_version = method_version;
    out.absolute_tolerance = absolute_tolerance;
    out.relative_tolerance = relative_tolerance;
    out.stop_reason = stop_reason;
    out.bindings = bindings;
    out.feasibility = feasibility;
    out.objective = objective;
    out.optimality = optimality;
    out.completeness = completeness;
    out.validated = validated;
    out.recomputed_objective = recomputed_objective;
    residuals.to_records(out.residuals);
    out.membership_queries = membership_queries;
    out.diagnostics = diagnostics;
    return out;
}

std::optional<double> TrajectoryTable::required_tolerance() const {
    const auto decided = [](VerificationStatus s) {
        return s == VerificationStatus::numerical_pass || s == VerificationStatus::violation ||
               s == VerificationStatus::unsupported;
    };
    if (stop_reason != StopReason::none || bindings != VerificationStatus::numerical_pass || !decided(feasibility) ||
        (objective != VerificationStatus::numerical_pass && objective != VerificationStatus::violation)) {
        return std::nullopt;
    }
    constexpr double never = std::numeric_limits<double>::infinity();
    if (feasibility == VerificationStatus::violation) {
        // A violation that no residual shows (an empty domain) stays whatever the tolerance.
        bool measured = false;
        for (std::size_t i = 0; i < residuals.size() && !measured; ++i) {
            measured = !residuals.satisfied()[i] && residuals.site(i).counts;
        }
        if (!measured) return never;
    }
    if (feasibility == VerificationStatus::unsupported || feasibility == VerificationStatus::violation) {
        // Unsupported stages pass only where a witness that failed its rows would pass them.
        for (const Diagnostic& diagnostic : diagnostics) {
            if (diagnostic.code == DiagnosticCode::unsupported && !is_witness_failure(diagnostic)) return never;
        }
    }
    return residuals.required_tolerance();
}

void verify_to_table(TrajectoryTable& result, const problem::ResolvedProblem& problem,
                     const CandidateArrays& candidate, const VerificationOptions& options,
                     std::shared_ptr<const registry::AdmittedLPProvider> provider) {
    start_table(result, problem, options);
    CandidateCopy& copy = result.candidate;
    const model::ModelDimensions dimensions = problem != nullptr ? problem->model.dimensions() : model::ModelDimensions{};
    if (candidate.problem.data() != copy.problem.data()) copy_text(copy.problem, candidate.problem);
    bool below = false;
    bool conforming = copy_rows(copy.states, candidate.states, candidate.state_count, dimensions.n, below);
    conforming =
        copy_rows(copy.controls, candidate.controls, candidate.control_count, dimensions.m, below) && conforming;
    copy.original_objective = candidate.original_objective;
    copy.assurance = candidate.assurance;
    copy_claims(copy.claims, candidate.claims);
    copy.max_residuals = candidate.max_residuals;
    copy.max_membership_queries = candidate.max_membership_queries;
    verify_copy(result, problem, CopyFindings{conforming && problem != nullptr, found_smallest(below)}, options, std::move(provider));
}

void verify_to_table(TrajectoryTable& result, const problem::ResolvedProblem& problem,
                     const TrajectoryWitness& candidate, const VerificationOptions& options,
                     std::shared_ptr<const registry::AdmittedLPProvider> provider) {
    start_table(result, problem, options);
    CandidateCopy& copy = result.candidate;
    const model::ModelDimensions dimensions = problem != nullptr ? problem->model.dimensions() : model::ModelDimensions{};
    copy_text(copy.problem, candidate.problem);
    bool below = false;
    bool conforming = copy_rows(copy.states, candidate.states, dimensions.n, below);
    conforming = copy_rows(copy.controls, candidate.controls, dimensions.m, below) && conforming;
    copy.original_objective = candidate.original_objective;
    copy.assurance = candidate.assurance;
    TrajectoryClaims& claims = copy.claims;
    claims.outcome = candidate.outcome;
    claims.family = candidate.family;
    claims.bounds = candidate.bounds;
    if (!claims.backend_bounds.empty() || !candidate.backend_bounds.empty()) {
        claims.backend_bounds = candidate.backend_bounds;
    }
    copy.max_residuals = candidate.max_residuals;
    copy.max_membership_queries = candidate.max_membership_queries;
    verify_copy(result, problem, CopyFindings{conforming && problem != nullptr, found_smallest(below)}, options, std::move(provider));
}

void verify_trajectory_into(TrajectoryVerification& result, const problem::ResolvedProblem& problem,
                            const TrajectoryWitness& witness, const VerificationOptions& options,
                            std::shared_ptr<const registry::AdmittedLPProvider> provider) {
    const CopyFindings copied = start_result(result, problem, witness, options);
    // The checks read the candidate's copy (which may be the caller's witness itself).
    const TrajectoryWitness& candidate = result.witness;
    RecordSink sink(result.residuals);
    const ResultParts parts{&result.problem,     &result.diagnostics,     nullptr,
                            &result.stop_reason, candidate.max_residuals, candidate.max_membership_queries};
    if (problem == nullptr) {
        refuse_absent_problem(options, parts, sink, sink.start(), result.bindings);
        return;
    }
    const Verdicts verdicts{result.bindings, result.feasibility, result.objective, result.recomputed_objective};
    run_verification(*problem, NestedCandidate::of(candidate), copied, options, parts, sink, sink.start(), verdicts,
                     std::move(provider), result.membership_queries);
}

TrajectoryVerification verify_trajectory(const problem::ResolvedProblem& problem, const TrajectoryWitness& witness,
                                         const VerificationOptions& options,
                                         std::shared_ptr<const registry::AdmittedLPProvider> provider) {
    TrajectoryVerification result;
    verify_trajectory_into(result, problem, witness, options, std::move(provider));
    return result;
}

}  // namespace zkt::verification
