#pragma once

// The state of one running verification and the guarded arithmetic every check uses.
// Residuals, diagnostics and stops all go through the context so that a stop can
// unwind at any point and leave everything recorded so far in the result.
//
// Residuals are written as table columns (residual_table.hpp) with a packed site each. A
// verification into a ResidualTable writes them straight into its columns; one into the
// record form writes them into a small table on the stack, whose entries are turned into
// Residual records (with their names) each time it fills and when the verification ends.

#include <zkt/numeric/diagnostic.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/detail/name_buffer.hpp>
#include <zkt/verification/detail/name_run.hpp>
#include <zkt/verification/options.hpp>
#include <zkt/verification/detail/column_rows.hpp>
#include <zkt/verification/detail/matrix_rows.hpp>
#include <zkt/verification/detail/row_finish.hpp>
#include <zkt/verification/detail/wide_rows.hpp>
#include <zkt/verification/residual_table.hpp>
#include <zkt/verification/status.hpp>
#include <zkt/verification/verification_result.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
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

// A stage whose membership is checked: its family (states or controls), its index and its
// name ("states[2]"), which diagnostics and membership programs are given.
struct StageRef {
    ResidualFamily family = ResidualFamily::states;
    std::uint64_t stage = 0;
    std::string_view name;

    // The site of a residual of this stage.
    detail::PackedSite site(ResidualPart part, std::uint64_t index) const noexcept {
        return detail::pack(ResidualSite{family, part, stage, index, counts_towards_violation(family, part)});
    }
};

// What a verification writes besides its residuals, in whichever result form it fills.
struct ResultParts {
    const std::string* problem = nullptr;  // the resolved problem's identity (empty without one)
    DiagnosticList* diagnostics = nullptr;
    DiagnosticList* spare_diagnostics = nullptr;  // where entries cut from the list are kept, if anywhere
    StopReason* stop_reason = nullptr;
    std::uint64_t max_residuals = 0;
    std::uint64_t max_membership_queries = 0;
};

// Where the columns the context writes come from and where their entries go. The context
// writes `count` entries into `columns`; `kept` entries were handed on before them.
struct ResidualCursor {
    detail::TableColumns columns;
    std::size_t count = 0;
    std::size_t kept = 0;
    std::size_t hand_on_at = 0;  // a group that would go past this many entries is handed on first (0: never)
};

class ResidualSink {
public:
    // Makes room for at least one more entry, after the cursor's entries.
    virtual void make_room(ResidualCursor& cursor) = 0;
    // Room for `total` residuals in all, where that is cheap to make at once.
    virtual void reserve(ResidualCursor& cursor, std::size_t total) = 0;
    // Whether there is no storage yet, so that reserving is worth planning for.
    virtual bool wants_reservation() const noexcept = 0;
    // The verification has ended: the cursor's entries are all it recorded beyond `kept`.
    virtual void finish(ResidualCursor& cursor) = 0;

protected:
    ~ResidualSink() = default;
};

// Residuals straight into a table's columns, which grow as needed.
class TableSink final : public ResidualSink {
public:
    explicit TableSink(ResidualTable& table) noexcept : table_(table) {}
    void make_room(ResidualCursor& cursor) override;
    void reserve(ResidualCursor& cursor, std::size_t total) override;
    bool wants_reservation() const noexcept override { return table_.capacity() == 0; }
    void finish(ResidualCursor& cursor) override;
    // The columns to start with: the table's storage, emptied.
    ResidualCursor start() noexcept;

private:
    ResidualTable& table_;
};

// Residuals into a list of records: written into a small table of columns first, and turned
// into records, names and all, whenever it fills and when the verification ends. The records'
// storage is reused; the list is cut to what the verification recorded.
class RecordSink final : public ResidualSink {
public:
    static constexpr std::size_t chunk = 256;
    // Groups of residuals are handed on once this many are held: written out while they are
    // still near, a long list's records and texts (far out of the caches) are reached while
    // the next rows are computed, rather than in one burst of misses after many. A multiple of
    // 48, so that the groups this cuts stay whole blocks of the vector kernels: 16 stages of
    // three residuals (n = m = 1), 24 temporal rows of two. At 64, five of every 21 such stages
    // fell to the scalar path.
    static constexpr std::size_t hand_on_at = 48;

    explicit RecordSink(std::vector<Residual>& records) noexcept : records_(records) {}
    RecordSink(const RecordSink&) = delete;
    RecordSink& operator=(const RecordSink&) = delete;
    void make_room(ResidualCursor& cursor) override;
    void reserve(ResidualCursor& cursor, std::size_t total) override;
    bool wants_reservation() const noexcept override { return records_.capacity() == 0; }
    void finish(ResidualCursor& cursor) override;
    ResidualCursor start() noexcept;

private:
    void hand_on(ResidualCursor& cursor);

    std::vector<Residual>& records_;
    detail::NameRun names_;  // the names of the entries handed on last, which the next ones go on from
    // Left uninitialised: entries are written before they are read.
    double violation_[chunk];
    double scale_[chunk];
    double tolerance_[chunk];
    bool satisfied_[chunk];
    detail::PackedSite site_[chunk];
};


class VerificationContext {
public:
    // `problem` and `runner` may be null where a check does not need them. The options must not
    // change while the context lives (a cancellation state's flag may be set at any time). The
    // context writes its diagnostics over the entries the list already holds, so that a reused
    // result keeps the storage of their texts, and cuts the list to what this verification
    // recorded when it finishes. Residuals go to `sink`, starting at `cursor`.
    VerificationContext(const problem::detail::ResolvedStorage* problem, const VerificationOptions& options,
                        const ResultParts& parts, ResidualSink& sink, const ResidualCursor& cursor,
                        registry::RegisteredLPQueryRunner* runner = nullptr) noexcept
        : problem_(problem),
          options_(options),
          parts_(parts),
          sink_(&sink),
          runner_(runner),
          max_residuals_(parts.max_residuals),
          relative_tolerance_(options.relative_tolerance),
          absolute_tolerance_(options.absolute_tolerance),
          relative_nonzero_(!is_zero(options.relative_tolerance)),
          stop_possible_(options.cancellation != nullptr || options.has_deadline),
          wide_rows_(guarded::wide_rows_available()),
          column_kernel_(guarded::column_kernel()),
          cursor_(cursor) {
        find_writable();
    }

    // A context over a record-form result, for checks run on their own: its residual limit is
    // the result's witness copy's max_residuals, and its residuals reach the result's list when
    // the context finishes or ends.
    VerificationContext(const problem::detail::ResolvedStorage* problem, const VerificationOptions& options,
                        TrajectoryVerification& result, registry::RegisteredLPQueryRunner* runner = nullptr) noexcept
        : problem_(problem),
          options_(options),
          own_sink_(std::in_place, result.residuals),
          parts_(parts_of(result)),
          sink_(&*own_sink_),
          runner_(runner),
          max_residuals_(parts_.max_residuals),
          relative_tolerance_(options.relative_tolerance),
          absolute_tolerance_(options.absolute_tolerance),
          relative_nonzero_(!is_zero(options.relative_tolerance)),
          stop_possible_(options.cancellation != nullptr || options.has_deadline),
          wide_rows_(guarded::wide_rows_available()),
          column_kernel_(guarded::column_kernel()),
          cursor_(own_sink_->start()) {
        find_writable();
    }

    // Finishes if finish() was not called, unless an exception is on its way out (the result
    // then holds no verification). Finishing into a record form's list may allocate, and a
    // failure to would end the program here: the verifier itself always calls finish().
    ~VerificationContext() {
        if (!finished_ && std::uncaught_exceptions() == exceptions_at_start_) {
            finish();
        }
    }

    VerificationContext(const VerificationContext&) = delete;
    VerificationContext& operator=(const VerificationContext&) = delete;

    // Hands the residuals on to the sink and cuts the diagnostic list to what was recorded. A
    // context may go on recording after it; finishing again hands on the rest.
    void finish() {
        finished_ = true;
        DiagnosticList& list = *parts_.diagnostics;
        if (parts_.spare_diagnostics != nullptr) {
            for (std::size_t i = diagnostic_count_; i < list.size(); ++i) {
                parts_.spare_diagnostics->push_back(std::move(list[i]));
            }
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(diagnostic_count_), list.end());
        sink_->finish(cursor_);
        find_writable();
    }

    // Residuals and diagnostics recorded so far (the result's lists may still hold older
    // entries beyond them until the context finishes).
    std::size_t residual_count() const noexcept { return cursor_.kept + cursor_.count; }
    std::size_t diagnostic_count() const noexcept { return diagnostic_count_; }

    const problem::detail::ResolvedStorage* problem() const noexcept { return problem_; }
    const VerificationOptions& options() const noexcept { return options_; }
    // The resolved problem's identity, as the result holds it.
    const std::string& problem_identity() const noexcept { return *parts_.problem; }
    std::uint64_t max_membership_queries() const noexcept { return parts_.max_membership_queries; }
    std::uint64_t max_residuals() const noexcept { return max_residuals_; }
    registry::RegisteredLPQueryRunner* runner() const noexcept { return runner_; }

    bool violation_seen() const noexcept { return violation_seen_; }
    void note_violation() noexcept { violation_seen_ = true; }
    bool unsupported_seen() const noexcept { return unsupported_seen_; }
    std::uint64_t membership_queries_issued() const noexcept { return membership_queries_; }
    void count_membership_query() noexcept { ++membership_queries_; }

    // Reusable name buffers, so that building names costs no allocation: stage_name() for a
    // stage's name ("controls[1]"), field_name() for the field paths of diagnostics.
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

    // Whether blocks of rows may use the wide kernel (wide_rows.hpp), and which kernel sums
    // prepared columns (column_rows.hpp); read once per verification.
    bool wide_rows() const noexcept { return wide_rows_; }
    guarded::ColumnKernel column_kernel() const noexcept { return column_kernel_; }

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

    // Appends one residual at `site` and returns whether it is satisfied; an unsatisfied
    // residual whose site counts sets violation_seen.
    bool record_residual(const ResidualSite& site, double violation, double scale) {
        return record(detail::pack(site), violation, scale);
    }

    // Defined here so the compiler may inline it; forcing that everywhere costs more in
    // instruction-cache misses than it saves in calls.
    //
    // The common case is tested at once, without side effects: no stop can be requested, an
    // entry is there to write (within the limit), and every guard holds. That path makes no
    // call of its own, so the compiler need not keep its values in saved registers across one;
    // anything else takes record_in_full, which makes each test in its order.
    [[gnu::always_inline]] bool record(detail::PackedSite site, double violation, double scale) {
        const double relative = relative_tolerance_ * scale;
        const double tolerance = relative + absolute_tolerance_;
        if (stop_possible_ || cursor_.count >= writable_ || !std::isfinite(tolerance + violation + scale) ||
            (is_zero(relative) && !is_zero(scale) && !is_zero(relative_tolerance_))) [[unlikely]] {
            return record_in_full(site, violation, scale);
        }
        return write(site, violation, scale, tolerance);
    }

    // The fast paths, which write a group of residuals without their guards and take it back
    // when anything failed, for the full path to record it again with every guard in its order.
    //
    // Whether `count` more residuals fit before the limit and the columns' end (making room in
    // the columns where it can); false sends the group to the full path.
    bool room_for(std::size_t count) {
        if (cursor_.count + count <= group_writable_) [[likely]] {
            return true;
        }
        return make_room_for(count);
    }

    // How many residuals a fast path had best write in one group: `preferred`, or fewer where
    // the sink hands its entries on in smaller groups (never less than `smallest`).
    std::size_t group_size(std::size_t preferred, std::size_t smallest) const noexcept {
        const std::size_t at = cursor_.hand_on_at;
        return at == 0 || at >= preferred ? preferred : std::max(at, smallest);
    }

    // Where the residuals recorded so far end, and the violation flag, to go back to.
    struct Mark {
        std::size_t count;
        bool violation_seen;
    };
    Mark mark() const noexcept { return Mark{cursor_.count, violation_seen_}; }
    void roll_back(const Mark& mark) noexcept {
        cursor_.count = mark.count;
        violation_seen_ = mark.violation_seen;
    }

    // Writes a residual that room_for made room for, its guards tested but not acted on: returns
    // whether they hold (the tolerance and the three numbers finite, no underflowed product of
    // the relative tolerance and the scale).
    [[gnu::always_inline]] bool write_unguarded(detail::PackedSite site, double violation, double scale) noexcept {
        const double relative = relative_tolerance_ * scale;
        const double tolerance = relative + absolute_tolerance_;
        write(site, violation, scale, tolerance);
        const bool bounded = std::fabs(tolerance + violation + scale) <= std::numeric_limits<double>::max();
        const bool lost = is_zero(relative);
        const bool scaled = !is_zero(scale);
        const bool underflowed = lost & scaled & relative_nonzero_;
        return bounded & !underflowed;
    }

    // Where the row_finish kernels write the next rows, sited at `stage` from `code` on (after
    // room_for made room for them), and the tolerances they judge with.
    guarded::RowTarget row_target(std::uint64_t stage, std::uint64_t code) const noexcept {
        return guarded::RowTarget{&cursor_.columns, cursor_.count, stage, code};
    }
    guarded::Tolerances tolerances() const noexcept { return {relative_tolerance_, absolute_tolerance_}; }

    // Takes the `rows` residuals a kernel wrote as recorded; returns whether their guards held.
    bool take_rows(std::size_t rows, const guarded::RowVerdict& verdict) noexcept {
        cursor_.count += rows;
        violation_seen_ = violation_seen_ | verdict.violated;
        return verdict.guards_hold;
    }

    // Whether the result has no storage for residuals yet, which reserve_residuals would make at
    // once (reused storage is kept, and grows as needed).
    bool wants_reservation() const noexcept { return sink_->wants_reservation(); }

    // Room for `count` residuals in all, allocated at once where the result form allows.
    void reserve_residuals(std::size_t count) {
        sink_->reserve(cursor_, count);
        find_writable();
    }

    // The residual of candidate == reference: violation |c - r|, scale max(|c|, |r|).
    bool record_difference(detail::PackedSite site, double candidate, double reference) {
        const double d = require_finite(candidate - reference);
        return record(site, std::fabs(d), std::max(std::fabs(candidate), std::fabs(reference)));
    }
    bool record_difference(const ResidualSite& site, double candidate, double reference) {
        return record_difference(detail::pack(site), candidate, reference);
    }

private:
    [[gnu::noinline]] bool record_in_full(detail::PackedSite site, double violation, double scale) {
        check_stop();
        // One test covers both the limit and whether the columns have room; the limit is tested
        // before anything is written, so at most max_residuals are ever held.
        if (cursor_.count >= writable_) {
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
        return write(site, violation, scale, tolerance);
    }

    bool write(detail::PackedSite site, double violation, double scale, double tolerance) noexcept {
        const bool satisfied = tolerance >= violation;
        const std::size_t at = cursor_.count;
        const detail::TableColumns& c = cursor_.columns;
        c.violation[at] = violation;
        c.scale[at] = scale;
        c.tolerance[at] = tolerance;
        c.satisfied[at] = satisfied;
        c.site[at] = site;
        cursor_.count = at + 1;
        violation_seen_ = violation_seen_ | ((site.code & 1U) != 0 && !satisfied);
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
    static ResultParts parts_of(TrajectoryVerification& result) noexcept {
        return ResultParts{&result.problem, &result.diagnostics, nullptr, &result.stop_reason,
                           result.witness.max_residuals, result.witness.max_membership_queries};
    }

    // The entries of the columns that can be written before they must be handed on or the
    // limit is reached.
    void find_writable() noexcept {
        const std::uint64_t left = max_residuals_ > cursor_.kept ? max_residuals_ - cursor_.kept : 0;
        writable_ = std::min<std::uint64_t>(cursor_.columns.capacity, left);
        group_writable_ = cursor_.hand_on_at != 0 ? std::min<std::uint64_t>(writable_, cursor_.hand_on_at) : writable_;
    }

    // Stops at the residual limit, or makes room for the next residual.
    [[gnu::noinline]] void make_room();
    [[gnu::noinline]] bool make_room_for(std::size_t count);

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
    std::optional<RecordSink> own_sink_;  // for a context over a record-form result only
    ResultParts parts_;
    ResidualSink* sink_;
    registry::RegisteredLPQueryRunner* runner_;
    std::uint64_t max_residuals_;
    double relative_tolerance_;
    double absolute_tolerance_;
    bool relative_nonzero_;
    bool stop_possible_;
    bool wide_rows_;
    guarded::ColumnKernel column_kernel_;
    bool finished_ = false;
    int exceptions_at_start_ = std::uncaught_exceptions();
    ResidualCursor cursor_;
    std::uint64_t writable_ = 0;
    std::uint64_t group_writable_ = 0;  // writable_, or less where the sink hands groups on early
    std::size_t diagnostic_count_ = 0;
    bool violation_seen_ = false;
    bool unsupported_seen_ = false;
    std::uint64_t membership_queries_ = 0;
    NameBuffer stage_name_;
    NameBuffer field_name_;
    PolyhedronRows polyhedron_rows_;
};

}  // namespace zkt::verification
