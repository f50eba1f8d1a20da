#include <zkt/verification/detail/context.hpp>
#include <zkt/verification/residual_table.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zkt::verification {
namespace {

// A context over an empty result, with the witness's residual limit set as asked.
struct Fixture {
    VerificationOptions options;
    TrajectoryVerification result;

    explicit Fixture(double absolute = 1e-8, double relative = 1e-8, std::uint64_t max_residuals = 1000) {
        options.absolute_tolerance = absolute;
        options.relative_tolerance = relative;
        result.witness.max_residuals = max_residuals;
    }

    // Runs body on a fresh context; returns true when it stopped.
    template <class Body>
    bool run(Body&& body) {
        VerificationContext context(nullptr, options, result);
        try {
            body(context);
        } catch (const Stopped&) {
            return true;
        }
        return false;
    }

    void expect_stopped_with(StopReason reason, std::string_view message) const {
        EXPECT_EQ(result.stop_reason, reason);
        ASSERT_FALSE(result.diagnostics.empty());
        const Diagnostic& last = result.diagnostics.back();
        EXPECT_EQ(last.code, DiagnosticCode::unsupported);
        EXPECT_EQ(last.field, "verification");
        EXPECT_EQ(last.message, message);
        std::size_t stop_diagnostics = 0;
        for (const auto& diagnostic : result.diagnostics) {
            stop_diagnostics += diagnostic.field == "verification" ? 1U : 0U;
        }
        EXPECT_EQ(stop_diagnostics, 1U);
    }
};

// Coordinate i of the initial point, a residual that counts towards a violation; the objective,
// one that does not.
ResidualSite initial_site(std::uint64_t i) { return ResidualSite{ResidualFamily::initial, ResidualPart::whole, 0, i, true}; }
const ResidualSite objective_site{ResidualFamily::objective, ResidualPart::whole, 0, 0, false};

numeric::MatrixHandle dense(std::uint64_t rows, std::uint64_t cols, std::vector<double> values) {
    auto made = numeric::make_dense_matrix({rows, cols, std::move(values)});
    return std::get<numeric::MatrixHandle>(made);
}

TEST(VerificationStatusText, NamesEveryStatusAndRejectsOthers) {
    EXPECT_EQ(to_text(VerificationStatus::not_checked), "not_checked");
    EXPECT_EQ(to_text(VerificationStatus::numerical_pass), "numerical_pass");
    EXPECT_EQ(to_text(VerificationStatus::violation), "violation");
    EXPECT_EQ(to_text(VerificationStatus::invalid_input), "invalid_input");
    EXPECT_EQ(to_text(VerificationStatus::unsupported), "unsupported");
    try {
        (void)to_text(static_cast<VerificationStatus>(5));
        FAIL() << "expected a logic error";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "unknown verification status");
    }
    EXPECT_THROW((void)to_text(static_cast<VerificationStatus>(-1)), std::logic_error);
}

TEST(ElementName, AppendsDecimalIndexInBrackets) {
    EXPECT_EQ(element_name("initial", 0), "initial[0]");
    EXPECT_EQ(element_name("controls[1].inequalities", 12), "controls[1].inequalities[12]");
    EXPECT_EQ(element_name("x", std::numeric_limits<std::uint64_t>::max()), "x[18446744073709551615]");
}

TEST(RecordResidual, MixedToleranceAndSatisfaction) {
    Fixture f(1e-8, 1e-8);
    bool first = false;
    bool second = false;
    EXPECT_FALSE(f.run([&](VerificationContext& c) {
        first = c.record_residual(initial_site(0), 0.25, 1.25);
        second = c.record_residual(initial_site(1), 0.0, 0.0);
        EXPECT_TRUE(c.violation_seen());
    }));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    ASSERT_EQ(f.result.residuals.size(), 2U);
    EXPECT_EQ(f.result.residuals[0], (Residual{"initial[0]", 0.25, 1.25, 1e-8 * 1.25 + 1e-8, false}));
    // Violation 0 and scale 0: the tolerance is the absolute tolerance.
    EXPECT_EQ(f.result.residuals[1], (Residual{"initial[1]", 0.0, 0.0, 1e-8, true}));
    EXPECT_EQ(f.result.stop_reason, StopReason::none);
    EXPECT_TRUE(f.result.diagnostics.empty());
}

TEST(RecordResidual, ZeroTolerancesAcceptOnlyZeroViolations) {
    Fixture f(0.0, 0.0);
    EXPECT_FALSE(f.run([&](VerificationContext& c) {
        EXPECT_TRUE(c.record_residual(initial_site(0), 0.0, 5.0));
        EXPECT_FALSE(c.record_residual(initial_site(1), 5e-324, 5.0));
    }));
    EXPECT_EQ(f.result.residuals[0].tolerance, 0.0);
}

TEST(RecordResidual, UncountedFailureLeavesViolationUnseen) {
    Fixture f;
    EXPECT_FALSE(f.run([&](VerificationContext& c) {
        EXPECT_FALSE(c.record_residual(objective_site, 1.0, 1.0));
        EXPECT_FALSE(c.violation_seen());
    }));
}

TEST(RecordDifference, MeasuresEqualityOfTwoNumbers) {
    Fixture f;
    EXPECT_FALSE(f.run([&](VerificationContext& c) {
        EXPECT_TRUE(c.record_difference(initial_site(0), 1.0, 1.0));
        EXPECT_FALSE(c.record_difference(initial_site(1), -2.0, 0.5));
    }));
    EXPECT_EQ(f.result.residuals[0].violation, 0.0);
    EXPECT_EQ(f.result.residuals[0].scale, 1.0);
    EXPECT_EQ(f.result.residuals[1].violation, 2.5);
    EXPECT_EQ(f.result.residuals[1].scale, 2.0);
}

TEST(Stops, ResidualLimitZeroStopsAtTheFirstResidual) {
    Fixture f(1e-8, 1e-8, 0);
    EXPECT_TRUE(f.run([&](VerificationContext& c) { c.record_residual(initial_site(0), 0.0, 0.0); }));
    EXPECT_TRUE(f.result.residuals.empty());
    f.expect_stopped_with(StopReason::limit, "residual count limit reached");
}

TEST(Stops, ResidualLimitKeepsWhatWasRecorded) {
    Fixture f(1e-8, 1e-8, 2);
    EXPECT_TRUE(f.run([&](VerificationContext& c) {
        c.add_diagnostic(DiagnosticCode::invalid_claim, "states[0]", "earlier finding");
        for (int i = 0; i < 5; ++i) {
            c.record_residual(initial_site(0), 0.0, 0.0);
        }
    }));
    EXPECT_EQ(f.result.residuals.size(), 2U);
    ASSERT_EQ(f.result.diagnostics.size(), 2U);
    EXPECT_EQ(f.result.diagnostics[0].message, "earlier finding");
    f.expect_stopped_with(StopReason::limit, "residual count limit reached");
}

// A table's first reservation: the plan itself while it is small; past 2^24 residuals up to
// 2^25 where that block can be had, so that a large table is not grown by copying; and a plan
// too large for any block is never refused (the table then starts at 2^24 and grows).
TEST(TableReservation, ThePlanWithinALimitAndNeverRefused) {
    constexpr std::size_t cap = std::size_t{1} << 24;
    {
        ResidualTable table;
        TableSink sink(table);
        ResidualCursor cursor = sink.start();
        sink.reserve(cursor, 100);
        EXPECT_EQ(table.capacity(), 100U);
        EXPECT_EQ(cursor.columns.capacity, 100U);
    }
    {
        ResidualTable table;
        TableSink sink(table);
        ResidualCursor cursor = sink.start();
        sink.reserve(cursor, std::numeric_limits<std::size_t>::max());
        EXPECT_TRUE(table.capacity() == cap || table.capacity() == 2 * cap) << table.capacity();
        EXPECT_EQ(cursor.columns.capacity, table.capacity());
        EXPECT_EQ(table.size(), 0U);
    }
}

TEST(Stops, DeadlineInThePast) {
    Fixture f;
    f.options.has_deadline = true;
    f.options.deadline = monotonic_now_ns() - 1;
    EXPECT_TRUE(f.run([&](VerificationContext& c) { c.check_stop(); }));
    f.expect_stopped_with(StopReason::limit, "deadline observed");
}

TEST(Stops, DeadlineIgnoredWithoutFlag) {
    Fixture f;
    f.options.deadline = std::numeric_limits<std::int64_t>::min();
    EXPECT_FALSE(f.run([&](VerificationContext& c) { c.check_stop(); }));
}

TEST(Stops, CancellationTestedBeforeDeadline) {
    Fixture f;
    auto cancellation = make_cancellation_state();
    cancellation->request_cancellation();
    f.options.cancellation = cancellation;
    f.options.has_deadline = true;
    f.options.deadline = monotonic_now_ns() - 1;
    EXPECT_TRUE(f.run([&](VerificationContext& c) { c.record_residual(initial_site(0), 0.0, 0.0); }));
    EXPECT_TRUE(f.result.residuals.empty());
    f.expect_stopped_with(StopReason::cancelled, "cancellation observed");
}

TEST(Stops, CancellationRequestedFromAnotherThread) {
    Fixture f;
    auto cancellation = make_cancellation_state();
    f.options.cancellation = cancellation;
    EXPECT_EQ(cancellation->flags(), 0U);
    EXPECT_TRUE(f.run([&](VerificationContext& c) {
        c.record_residual(initial_site(0), 0.0, 0.0);
        std::thread other([&cancellation] { cancellation->request_cancellation(); });
        other.join();
        c.record_residual(initial_site(1), 0.0, 0.0);
    }));
    EXPECT_EQ(cancellation->flags() & 1U, 1U);
    ASSERT_EQ(f.result.residuals.size(), 1U);
    EXPECT_EQ(f.result.residuals[0].field, "initial[0]");
    f.expect_stopped_with(StopReason::cancelled, "cancellation observed");
}

TEST(GuardedArithmetic, ProductUnderflowOfNonzeroFactors) {
    Fixture f;
    EXPECT_FALSE(f.run([&](VerificationContext& c) {
        EXPECT_EQ(c.product(0.0, 1e-200), 0.0);
        EXPECT_EQ(c.product(2.0, 3.0), 6.0);
        EXPECT_GT(c.product(1e-160, 1e-160), 0.0);  // subnormal, not zero
    }));
    EXPECT_TRUE(f.run([&](VerificationContext& c) { (void)c.product(1e-200, 1e-200); }));
    f.expect_stopped_with(StopReason::arithmetic, "nonzero product underflow");
}

TEST(GuardedArithmetic, NonfiniteValuesStop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::function<void(VerificationContext&)>> cases = {
        [](VerificationContext& c) { (void)c.product(1e200, 1e200); },
        [nan](VerificationContext& c) { (void)c.require_finite(nan); },
        [nan](VerificationContext& c) { c.record_residual(initial_site(0), nan, 1.0); },
        [](VerificationContext& c) { c.record_residual(initial_site(0), 0.0, std::numeric_limits<double>::infinity()); },
        [](VerificationContext& c) { c.record_residual(initial_site(0), 0.0, 1e308); },  // relative 1e10 below
        [](VerificationContext& c) { c.record_difference(initial_site(0), 1e308, -1e308); },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture f(1e-8, i == 4 ? 1e10 : 1e-8);
        EXPECT_TRUE(f.run(cases[i])) << "case " << i;
        EXPECT_TRUE(f.result.residuals.empty()) << "case " << i;
        f.expect_stopped_with(StopReason::arithmetic, "nonfinite verification arithmetic");
    }
}

TEST(GuardedArithmetic, AccumulateStopsOnOverflowingSumOrTotal) {
    Fixture sum_case;
    EXPECT_TRUE(sum_case.run([&](VerificationContext& c) {
        double sum = 1e308;
        double total = 0.0;
        c.accumulate_term(sum, total, 1.0, 1e308);
    }));
    sum_case.expect_stopped_with(StopReason::arithmetic, "nonfinite verification arithmetic");

    // The sum cancels to zero, but the absolute total overflows.
    Fixture total_case;
    EXPECT_TRUE(total_case.run([&](VerificationContext& c) {
        const double coefficients[] = {1e308, -1e308};
        double sum = 0.0;
        double total = 0.0;
        c.accumulate(sum, total, 2, [&](std::uint64_t j) { return std::pair{coefficients[j], 1.5}; });
    }));
    total_case.expect_stopped_with(StopReason::arithmetic, "nonfinite verification arithmetic");
}

TEST(GuardedArithmetic, AccumulateRowOverDenseStridedAndSparseRows) {
    Fixture f;
    const std::vector<double> x = {1.0, -2.0, 3.0};
    const auto row_major = dense(2, 3, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    const std::vector<double> column_values = {1.0, 4.0, 2.0, 5.0, 3.0, 6.0};  // same matrix, column-major
    const auto column_major = std::get<numeric::MatrixHandle>(numeric::make_strided_matrix(
        {column_values.data(), 6, 2, 3, 1, 2, numeric::DenseLayout::column_major}));
    const auto sparse = std::get<numeric::MatrixHandle>(numeric::make_csr_matrix({2, 3, {0, 1, 3}, {2, 0, 2}, {3.0, 4.0, 6.0}}));
    EXPECT_FALSE(f.run([&](VerificationContext& c) {
        for (const auto* m : {&row_major, &column_major}) {
            double sum = 0.5;
            double total = 0.5;
            c.accumulate_row(sum, total, *m, 1, x);
            EXPECT_EQ(sum, 0.5 + 4.0 - 10.0 + 18.0);
            EXPECT_EQ(total, 0.5 + 4.0 + 10.0 + 18.0);
        }
        double sum = 0.0;
        double total = 0.0;
        c.accumulate_row(sum, total, sparse, 1, x);
        EXPECT_EQ(sum, 4.0 + 18.0);
        EXPECT_EQ(total, 22.0);
    }));
}

TEST(Stops, RowsTestForAStopBeforeTheirFirstTerm) {
    // Dense and sparse rows each stop before any product when a stop is due, leaving the sums.
    const std::vector<double> x = {1.0, -2.0, 3.0};
    const auto row_major = dense(1, 3, {1.0, 2.0, 3.0});
    const auto sparse = std::get<numeric::MatrixHandle>(numeric::make_csr_matrix({1, 3, {0, 2}, {0, 2}, {3.0, 6.0}}));
    for (const auto* m : {&row_major, &sparse}) {
        Fixture f;
        f.options.has_deadline = true;
        f.options.deadline = monotonic_now_ns() - 1;
        double sum = 0.5;
        double total = 0.5;
        EXPECT_TRUE(f.run([&](VerificationContext& c) { c.accumulate_row(sum, total, *m, 0, x); }));
        EXPECT_EQ(sum, 0.5);
        EXPECT_EQ(total, 0.5);
        f.expect_stopped_with(StopReason::limit, "deadline observed");
    }
}

TEST(Diagnostics, MarkUnsupportedSetsFlagAndAddsCodeOne) {
    Fixture f;
    EXPECT_FALSE(f.run([&](VerificationContext& c) {
        EXPECT_FALSE(c.unsupported_seen());
        c.add_diagnostic(DiagnosticCode::invalid_claim, "states[1]", "point belongs to an empty domain");
        EXPECT_FALSE(c.unsupported_seen());
        c.mark_unsupported("controls[0]", "unknown set representation");
        EXPECT_TRUE(c.unsupported_seen());
        EXPECT_FALSE(c.violation_seen());
    }));
    ASSERT_EQ(f.result.diagnostics.size(), 2U);
    EXPECT_EQ(f.result.diagnostics[0],
              (Diagnostic{DiagnosticCode::invalid_claim, "states[1]", "point belongs to an empty domain"}));
    EXPECT_EQ(f.result.diagnostics[1],
              (Diagnostic{DiagnosticCode::unsupported, "controls[0]", "unknown set representation"}));
}

}  // namespace
}  // namespace zkt::verification

namespace zkt::verification {
namespace {

TEST(NameBuffer, BuildsNamesInlineAndPastItsInlineCapacity) {
    NameBuffer name;
    name.assign("controls").append_index(1).append(".inequalities").append_index(0);
    EXPECT_EQ(name.view(), "controls[1].inequalities[0]");
    name.truncate(8);
    EXPECT_EQ(name.view(), "controls");

    const std::string long_base(NameBuffer::inline_capacity - 3, 'x');
    name.assign(long_base).append_index(12345).append(".upper").append_index(7);
    EXPECT_EQ(name.view(), long_base + "[12345].upper[7]");
    name.truncate(long_base.size());
    name.append_index(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(name.view(), long_base + "[18446744073709551615]");
    name.assign("short");
    EXPECT_EQ(name.view(), "short");
    EXPECT_EQ(name.size(), 5U);
}

}  // namespace
}  // namespace zkt::verification
