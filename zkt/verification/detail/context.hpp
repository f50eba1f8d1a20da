#pragma once

// The state of one running verification and the guarded arithmetic every check uses.
// Residuals, diagnostics and stops all go through the context so that a stop can
// unwind at any point and leave everything recorded so far in the result.

#include <zkt/numeric/diagnostic.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/detail/name_buffer.hpp>
#include <zkt/verification/options.hpp>
#include <zkt/verification/detail/matrix_rows.hpp>
#include <zkt/verification/detail/wide_rows.hpp>
#include <zkt/verification/status.hpp>
#include <zkt/verification/verification_result.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zkt::problem::detail {
struct ResolvedStorage;
}

namespace zkt::registry {
class RegisteredLPQueryRunner;
}

namespace zkt::verification {

// Thrown only after a stop has been recorded, and caught only by verify_trajectory.
// Deliberately not a std::exception, so that no handler for standard failures can
// swallow it on the way out.
struct Stopped {};

inline constexpr std::string_view stop_field = "verification";
inline constexpr std::string_view cancellation_message = "cancellation observed";
inline constexpr std::string_view deadline_message = "deadline observed";
inline constexpr std::string_view residual_limit_message = "residual count limit reached";
inline constexpr std::string_view nonfinite_message = "nonfinite verification arithmetic";
inline constexpr std::string_view underflow_message = "nonzero product underflow";
inline constexpr std::string_view objective_failure_message = "original objective evaluation failed";

// The part of `excess` above zero, as a violation: `excess` when positive, otherwise +0.0
// (std::max(excess, 0.0) keeps a -0.0, which would be recorded and printed as "-0"). A NaN
// passes through, for the finiteness guard to refuse.
constexpr double excess_above_zero(double excess) noexcept { return excess <= 0.0 ? 0.0 : excess; }

// base + "[" + i + "]", i in decimal without leading zeros.
std::string element_name(std::string_view base, std::uint64_t index);

class VerificationContext {
public:
    // The residual limit is the result's witness copy's max_residuals. `problem` and
    // `runner` may be null where a check does not need them. The options must not change while
    // the context lives (a cancellation state's flag may be set at any time).
    //
    // The context writes its residuals and diagnostics over the entries the result's lists
    // already hold, so that a reused result keeps the storage of their texts, and cuts both
    // lists to what this verification recorded when it ends.
    VerificationContext(const problem::detail::ResolvedStorage* problem, const VerificationOptions& options,
                        TrajectoryVerification& result,
                        registry::RegisteredLPQueryRunner* runner = nullptr) noexcept
        : problem_(problem),
          options_(options),
          result_(result),
          runner_(runner),
          max_residuals_(result.witness.max_residuals),
          relative_tolerance_(options.relative_tolerance),
          absolute_tolerance_(options.absolute_tolerance),
          stop_possible_(options.cancellation != nullptr || options.has_deadline),
          wide_rows_(guarded::wide_rows_available()) {
        find_writable();
    }

    ~VerificationContext() {
        result_.residuals.erase(result_.residuals.begin() + static_cast<std::ptrdiff_t>(residual_count_),
                                result_.residuals.end());
        result_.diagnostics.erase(result_.diagnostics.begin() + static_cast<std::ptrdiff_t>(diagnostic_count_),
                                  result_.diagnostics.end());
    }

    VerificationContext(const VerificationContext&) = delete;
    VerificationContext& operator=(const VerificationContext&) = delete;

    // Residuals and diagnostics recorded so far (the result's lists may still hold older
    // entries beyond them until the context ends).
    std::size_t residual_count() const noexcept { return residual_count_; }
    std::size_t diagnostic_count() const noexcept { return diagnostic_count_; }

    const problem::detail::ResolvedStorage* problem() const noexcept { return problem_; }
    const VerificationOptions& options() const noexcept { return options_; }
    TrajectoryVerification& result() noexcept { return result_; }
    const TrajectoryVerification& result() const noexcept { return result_; }
    registry::RegisteredLPQueryRunner* runner() const noexcept { return runner_; }

    bool violation_seen() const noexcept { return violation_seen_; }
    void note_violation() noexcept { violation_seen_ = true; }
    bool unsupported_seen() const noexcept { return unsupported_seen_; }
    std::uint64_t membership_queries_issued() const noexcept { return membership_queries_; }
    void count_membership_query() noexcept { ++membership_queries_; }

    // Reusable name buffers, so that building residual names costs no allocation per
    // residual: stage_name() for a stage's base name ("controls[1]"), field_name() for the
    // residual names that membership checks build from such a base.
    NameBuffer& stage_name() noexcept { return stage_name_; }
    NameBuffer& field_name() noexcept { return field_name_; }

    // The rows of the H-polyhedra this verification applied last.
    PolyhedronRows& polyhedron_rows() noexcept { return polyhedron_rows_; }

    // Stops for cancellation (tested first) or for a reached deadline; the clock is
    // read only when a deadline applies.
    void check_stop() {
        if (stop_possible()) [[unlikely]] {
            check_stop_requests();
        }
    }

    // Whether check_stop can stop at all: a cancellation state or a deadline is set. Loops
    // over many terms read this once and take a path without stop tests when it is false
    // (nothing inside such a loop can change the options).
    bool stop_possible() const noexcept { return stop_possible_; }

    // Whether blocks of rows may use the wide kernel (wide_rows.hpp); read once per verification.
    bool wide_rows() const noexcept { return wide_rows_; }

    // Records the stop reason and the "verification" diagnostic, then throws Stopped.
    // Cold: a stop ends the verification, so its call sites are kept off the hot paths.
    [[noreturn, gnu::cold]] void stop(StopReason code, std::string_view message);

    // The guards of a residual in their order (the scale, its product with the relative
    // tolerance, the tolerance, the violation), for a residual that may have failed one: stops
    // with the first failure's message, or returns when none failed.
    [[gnu::cold]] void check_residual_guards(double violation, double scale);

    // x == 0.0 (either sign) as an integer test, which compiles to a plain branch.
    static bool is_zero(double x) noexcept { return (std::bit_cast<std::uint64_t>(x) << 1) == 0; }

    double require_finite(double x) {
        if (!std::isfinite(x)) {
            stop(StopReason::arithmetic, nonfinite_message);
        }
        return x;
    }

    // a * b, refusing a nonfinite result and a nonzero product that underflowed to zero.
    double product(double a, double b) {
        const double p = a * b;
        if (!std::isfinite(p)) {
            stop(StopReason::arithmetic, nonfinite_message);
        }
        if (is_zero(p) && !is_zero(a) && !is_zero(b)) {
            stop(StopReason::arithmetic, underflow_message);
        }
        return p;
    }

    // Appends one residual and returns whether it is satisfied; an unsatisfied residual
    // that `counts` sets violation_seen.
    bool record_residual(std::string_view field, double violation, double scale, bool counts) {
        return record(WholeName(field), violation, scale, counts);
    }
    bool record_residual(const IndexedName& field, double violation, double scale, bool counts) {
        return record(field, violation, scale, counts);
    }
    bool record_residual(const JoinedName& field, double violation, double scale, bool counts) {
        return record(field, violation, scale, counts);
    }

    // Room for `count` residuals in all, allocated at once.
    void reserve_residuals(std::size_t count) {
        result_.residuals.reserve(count);
        find_writable();
    }

    // The residual of candidate == reference: violation |c - r|, scale max(|c|, |r|).
    template <class Name>
    bool record_difference(const Name& field, double candidate, double reference, bool counts) {
        const double d = require_finite(candidate - reference);
        return record_residual(field, std::fabs(d), std::max(std::fabs(candidate), std::fabs(reference)), counts);
    }

private:
    // Defined here so the compiler may inline it; forcing that everywhere costs more in
    // instruction-cache misses than it saves in calls.
    //
    // The common case is tested at once, without side effects: no stop can be requested, an
    // entry with a name of this length is there to write over (within the limit), and every
    // guard holds. That path makes no call of its own, so the compiler need not keep its values
    // in saved registers across one; anything else takes record_in_full, which makes each test
    // in its order (a fresh result's entries, whose names are allocated, always go there).
    template <class Name>
    [[gnu::always_inline]] bool record(const Name& name, double violation, double scale, bool counts) {
        const double relative = relative_tolerance_ * scale;
        const double tolerance = relative + absolute_tolerance_;
        if (stop_possible_ || residual_count_ >= writable_ || !std::isfinite(tolerance + violation + scale) ||
            (is_zero(relative) && !is_zero(scale) && !is_zero(relative_tolerance_)) ||
            residuals_[residual_count_].field.size() != name.size()) [[unlikely]] {
            return record_in_full(name, violation, scale, counts);
        }
        Residual& recorded = residuals_[residual_count_];
        name.write(recorded.field.data());
        return finish_record(recorded, violation, scale, tolerance, counts);
    }

    template <class Name>
    [[gnu::noinline]] bool record_in_full(const Name& name, double violation, double scale, bool counts) {
        check_stop();
        // One test covers both the limit and whether the list already holds an entry to write
        // over; the limit is tested before anything is built, so at most max_residuals are
        // ever held.
        if (residual_count_ >= writable_) {
            make_room();
        }
        const double relative = relative_tolerance_ * scale;
        const double tolerance = relative + absolute_tolerance_;
        // All guards at once: the sum is nonfinite when any of the three is (and, rarely, when
        // finite ones overflow it); an underflow leaves the product zero. Which guard failed
        // first only matters for the message, which check_residual_guards finds.
        if (!std::isfinite(tolerance + violation + scale) ||
            (is_zero(relative) && !is_zero(scale) && !is_zero(relative_tolerance_))) {
            check_residual_guards(violation, scale);
        }
        Residual& recorded = residuals_[residual_count_];
        write_name(recorded.field, name);
        return finish_record(recorded, violation, scale, tolerance, counts);
    }

    bool finish_record(Residual& recorded, double violation, double scale, double tolerance, bool counts) noexcept {
        const bool satisfied = tolerance >= violation;
        recorded.violation = violation;
        recorded.scale = scale;
        recorded.tolerance = tolerance;
        recorded.satisfied = satisfied;
        ++residual_count_;
        violation_seen_ = violation_seen_ | (counts & !satisfied);
        return satisfied;
    }

public:

    void add_diagnostic(DiagnosticCode code, std::string_view field, std::string_view message);
    void add_diagnostic(const Diagnostic& diagnostic) {
        add_diagnostic(diagnostic.code, diagnostic.field, diagnostic.message);
    }

    // Sets unsupported_seen and adds an `unsupported` diagnostic.
    void mark_unsupported(std::string_view field, std::string_view message);

    // One guarded term of an inner product: a stop test, the product, then the running sum
    // and absolute total, each of which must stay finite. This is the reference order of the
    // guards; the row checks take it for every row in which anything failed (guarded_rows.hpp).
    void accumulate_term(double& sum, double& total, double coefficient, double value) {
        check_stop();
        const double t = product(coefficient, value);
        sum += t;
        if (!std::isfinite(sum)) {
            stop(StopReason::arithmetic, nonfinite_message);
        }
        total += std::fabs(t);
        if (!std::isfinite(total)) {
            stop(StopReason::arithmetic, nonfinite_message);
        }
    }

    // The guarded inner product over `count` terms; term(j) returns the pair
    // {coefficient, value} of term j, taken in order.
    template <class Terms>
    void accumulate(double& sum, double& total, std::uint64_t count, Terms&& term) {
        for (std::uint64_t j = 0; j < count; ++j) {
            const auto [coefficient, value] = term(j);
            accumulate_term(sum, total, coefficient, value);
        }
    }

    // Row i of M applied to x: the terms M[i][j] * x[j] for every coordinate j of x in
    // order (a sparse row contributes its absent entries as zeros). M must have x's
    // length as its column count; coordinates beyond M's columns are not visited.
    void accumulate_row(double& sum, double& total, const numeric::MatrixHandle& matrix, std::uint64_t row,
                        std::span<const double> x) {
        const auto* dense = std::get_if<numeric::detail::DenseData>(&matrix.storage()->data);
        if (dense == nullptr) {
            accumulate_sparse_row(sum, total, std::get<numeric::detail::CsrData>(matrix.storage()->data), row, x);
            return;
        }
        const std::uint64_t count = std::min<std::uint64_t>(x.size(), dense->cols);
        if (count == 0) {
            return;
        }
        // Validated storage holds every addressed coefficient, so these offsets are in range.
        const double* start = dense->values.data() + static_cast<std::size_t>(row) *
                                                         static_cast<std::size_t>(dense->row_stride);
        const auto stride = static_cast<std::size_t>(dense->col_stride);
        for (std::uint64_t j = 0; j < count; ++j) {
            accumulate_term(sum, total, start[static_cast<std::size_t>(j) * stride], x[j]);
        }
    }

private:
    // The entries of the result's list that can be written over before the list must grow or
    // the limit is reached.
    void find_writable() noexcept {
        residuals_ = result_.residuals.data();
        writable_ = std::min<std::uint64_t>(result_.residuals.size(), max_residuals_);
    }

    // Stops at the residual limit, or appends an entry for the next residual.
    [[gnu::noinline]] void make_room();

    void check_stop_requests() {
        if (options_.cancellation != nullptr && options_.cancellation->cancelled()) {
            stop(StopReason::cancelled, cancellation_message);
        }
        if (options_.has_deadline && monotonic_now_ns() >= options_.deadline) {
            stop(StopReason::limit, deadline_message);
        }
    }

    void accumulate_sparse_row(double& sum, double& total, const numeric::detail::CsrData& csr, std::uint64_t row,
                               std::span<const double> x);

    const problem::detail::ResolvedStorage* problem_;
    const VerificationOptions& options_;
    TrajectoryVerification& result_;
    registry::RegisteredLPQueryRunner* runner_;
    std::uint64_t max_residuals_;
    double relative_tolerance_;
    double absolute_tolerance_;
    bool stop_possible_;
    bool wide_rows_;
    Residual* residuals_ = nullptr;
    std::uint64_t writable_ = 0;
    std::size_t residual_count_ = 0;
    std::size_t diagnostic_count_ = 0;
    bool violation_seen_ = false;
    bool unsupported_seen_ = false;
    std::uint64_t membership_queries_ = 0;
    NameBuffer stage_name_;
    NameBuffer field_name_;
    PolyhedronRows polyhedron_rows_;
};

}  // namespace zkt::verification
