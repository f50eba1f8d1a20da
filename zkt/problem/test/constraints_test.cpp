/*
 * Checks how state domains and temporal rows are taken in against a model: which faults are
 * refused and in what order, how the joint width is computed, and what the stored result holds.
 * ConstraintInput starts out valid, and each rejection case changes a fresh one before it goes to
 * resolve_constraints. Where a case plants two faults, the one diagnostic it expects shows which
 * check runs first. The width arithmetic is tested apart from any model, through
 * detail::history_widths.
 */
#include "problem_fixtures.hpp"

#include <zkt/problem/constraints.hpp>
#include <zkt/problem/detail/intake_checks.hpp>

#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace zkt::problem::test {
namespace {

// Doubling this value gives 2^64, one more than a 64-bit size can hold, so a factor of 2 is enough
// to overflow.
constexpr std::uint64_t two_63 = std::uint64_t{1} << 63;

// T = 2, n = 1, m = 1: joint width 5 (three states, then two controls).
struct ConstraintInput {
    // T + 1 = 3 domains, each of dimension n = 1. Columns 0 to 2 of the matrix below are x_0 to
    // x_2 and columns 3 and 4 are u_0 and u_1, so row 0 uses columns 0 and 3 and row 1 uses column
    // 4.
    std::vector<Domain> states{UnconstrainedDomain{1}, UnconstrainedDomain{1}, UnconstrainedDomain{1}};
    // x_0 - u_0 in [0, 1]; 2 u_1 <= 3.
    std::optional<TemporalDeclaration> temporal =
        TemporalDeclaration{numeric::CsrMatrixDeclaration{2, 5, {0, 2, 3}, {0, 3, 4}, {1.0, -1.0, 2.0}},
                            {Interval{0.0, 1.0}, Interval{std::nullopt, 3.0}}};
    // The arguments are n, m, p and T in that order, as the stored sizes checked further down
    // confirm.
    zkt::model::ModelHandle model = sized_model(1, 1, 0, 2);
};

// The change is applied to a valid input, so the expected rejection comes from what the case
// itself altered.
struct ConstraintCase {
    std::string name;
    std::function<void(ConstraintInput&)> change;
    Rejection expected;
};

// The order is part of the contract: joint width, number of states, each state domain by stage,
// temporal column count, the matrix itself, number of bounds, then each bound. Reordering the
// checks changes which diagnostic a doubly faulty input gets, and some of these cases would then
// fail.
TEST(ResolveConstraints, RejectsInDocumentedOrder) {
    const auto invalid = DiagnosticCode::invalid_argument;
    const std::string width = "Canonical state/control coordinate width overflows size_t.";
    const std::string count = "State constraints must have T+1 entries.";
    const std::vector<ConstraintCase> cases = {
        // With n = 0, B is 0 x m and holds no values, so a model can declare a huge m.
        {"T m overflows, before the state count",
         [](ConstraintInput& in) {
             // T m = 2 * 2^63 = 2^64 overflows. The state removed on the next line is a second
             // fault, which must stay unreported.
             in.model = sized_model(0, two_63, 0, 2);
             in.states.pop_back();
         },
         {invalid, "problem.temporal.coordinates", width}},
        {"T m overflows, with no temporal rows",
         [](ConstraintInput& in) {
             // The width is checked even when there are no temporal rows to use it.
             in.model = sized_model(0, two_63, 0, 2);
             in.temporal.reset();
         },
         {invalid, "problem.temporal.coordinates", width}},
        {"too few states", [](ConstraintInput& in) { in.states.pop_back(); },
         {invalid, "problem.states.stages", count}},
        {"too many states", [](ConstraintInput& in) { in.states.push_back(UnconstrainedDomain{1}); },
         {invalid, "problem.states.stages", count}},
        {"first failing stage wins",
         [](ConstraintInput& in) {
             // This point has two coordinates where n = 1, and one of them is NaN. The dimension
             // is reported, not the NaN, and stage 2 with its infinity is not reached.
             in.states[1] = PointDomain{{1.0, nan}};
             in.states[2] = PointDomain{{inf}};
         },
         {invalid, "problem.states[1].dimension", "Point dimension must match the model port."}},
        {"nonfinite point at stage 2", [](ConstraintInput& in) { in.states[2] = PointDomain{{inf}}; },
         {invalid, "problem.states[2].point", "Point coordinates must be finite."}},
        {"stale set envelope at stage 0",
         [](ConstraintInput& in) {
             // The envelope is edited after the handle was made, so it no longer agrees with the
             // payload it still points to.
             sets::SetHandle handle = unit_interval();
             handle.revision_minor = 2;
             in.states[0] = SetDomain{handle};
         },
         {invalid, "problem.states[0].sets.handle.metadata",
          "SetHandle envelope does not match its immutable native payload."}},
        {"W + 1 columns, before the matrix is checked",
         [](ConstraintInput& in) {
             // Six columns do not match the width of 5, and the extra value also breaks the CSR
             // arrays. The expected message is the one about the width.
             in.temporal->matrix.cols = 6;
             in.temporal->matrix.values.push_back(nan);
         },
         {invalid, "problem.temporal.shape",
          "Temporal columns must match canonical full-history state/control width."}},
        {"invalid CSR keeps its message under the temporal path",
         [](ConstraintInput& in) { in.temporal->matrix.indices = {3, 0, 4}; },
         {invalid, "problem.temporal.shape", "CSR columns must be in range, sorted and unique within each row."}},
        {"nonfinite CSR value", [](ConstraintInput& in) { in.temporal->matrix.values[2] = nan; },
         {invalid, "problem.temporal.shape", "CSR values must be finite doubles."}},
        {"one bound fewer than rows", [](ConstraintInput& in) { in.temporal->bounds.pop_back(); },
         {invalid, "problem.temporal.bounds", "Supply one interval per temporal row."}},
        {"lower above upper in row 1",
         [](ConstraintInput& in) { in.temporal->bounds[1] = Interval{1.0, 0.0}; },
         {invalid, "problem.temporal.bounds[1]", "Present interval endpoints must be finite and ordered."}},
        {"NaN end in row 0, first of two faults",
         [](ConstraintInput& in) {
             // An absent lower end is allowed, so the NaN is the fault in this row. Row 1 is
             // faulty too, but the lower index is reported.
             in.temporal->bounds[0] = Interval{std::nullopt, nan};
             in.temporal->bounds[1] = Interval{inf, std::nullopt};
         },
         {invalid, "problem.temporal.bounds[0]", "Present interval endpoints must be finite and ordered."}},
    };
    for (const ConstraintCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new input for each case keeps one case's damage out of the next.
        ConstraintInput input;
        c.change(input);
        const auto result = resolve_constraints(input.states, input.temporal, input.model);
        expect_diagnostic(diagnostic_of(result), c.expected.code, c.expected.field, c.expected.message);
    }
}

// Each step of the width arithmetic on its own: a model whose (T+1) n overflows would need
// 2^32 state times or more, too many to resolve in a test.
TEST(ResolveConstraints, WidthArithmeticTestsEveryStepForOverflow) {
    constexpr std::uint64_t size_max = std::numeric_limits<std::uint64_t>::max();
    struct WidthCase {
        const char* name;
        std::uint64_t T, n, m;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> widths;  // (T+1) n and the joint width
    };
    // Each overflow case passes the earlier steps and fails at the named one. For the sum, (T+1) n
    // = 2 * 2^62 = 2^63 and T m = 2^63, which add up to 2^64. With m one smaller the total is 2^64
    // - 1, the largest width that still fits.
    const std::vector<WidthCase> cases = {
        {"T + 1 overflows", size_max, 0, 0, std::nullopt},
        {"(T+1) n overflows", 1, two_63, 0, std::nullopt},
        {"T m overflows", 2, 0, two_63, std::nullopt},
        {"the sum overflows", 1, two_63 / 2, two_63, std::nullopt},
        {"the sum is the largest size", 1, two_63 / 2, two_63 - 1, std::pair{two_63, size_max}},
        {"zero horizon", 0, 4, 9, std::pair{std::uint64_t{4}, std::uint64_t{4}}},
        {"T = 2, n = 1, m = 1", 2, 1, 1, std::pair{std::uint64_t{3}, std::uint64_t{5}}},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto widths = detail::history_widths(c.T, c.n, c.m);
        // Both sides must agree on whether there is a result before the widths are read; an empty
        // optional stands for overflow.
        ASSERT_EQ(widths.has_value(), c.widths.has_value());
        if (widths) {
            EXPECT_EQ(widths->state_history, c.widths->first);
            EXPECT_EQ(widths->joint, c.widths->second);
        }
    }
}

TEST(ResolveConstraints, StoresSizesDomainsAndTemporalRows) {
    ConstraintInput input;
    // An interval may shrink to a single value; the order check refuses a lower end above the
    // upper one, not an equal one.
    input.temporal->bounds[0] = Interval{2.0, 2.0};                    // equal ends
    input.temporal->bounds[1] = Interval{std::nullopt, std::nullopt};  // no bound at all
    input.states[1] = SetDomain{unit_interval()};
    const auto result = resolve_constraints(input.states, input.temporal, input.model);
    // Index 0 is the success alternative; the std::get below would throw on a diagnostic, so the
    // test must stop here first.
    ASSERT_EQ(result.index(), 0u);
    const detail::ConstraintStorage& stored = *std::get<0>(result);
    EXPECT_EQ(stored.n, 1u);
    EXPECT_EQ(stored.m, 1u);
    EXPECT_EQ(stored.p, 0u);
    EXPECT_EQ(stored.T, 2u);
    // With T = 2 and n = m = 1, the states take 3 columns and the controls 2 more, which gives the
    // joint width of 5.
    EXPECT_EQ(stored.state_history_width, 3u);
    EXPECT_EQ(stored.joint_width, 5u);
    ASSERT_EQ(stored.states.size(), 3u);
    // A set domain shares the set, it does not copy it.
    EXPECT_EQ(std::get<SetDomain>(stored.states[1]).handle.payload,
              std::get<SetDomain>(input.states[1]).handle.payload);
    ASSERT_TRUE(stored.temporal.has_value());
    EXPECT_TRUE(stored.temporal->matrix.is_csr());
    // Row 1 holds its single entry in column 4, the coefficient of u_1. The matrix keeps its
    // sparse form in storage.
    EXPECT_EQ(stored.temporal->matrix.at(1, 4), 2.0);
    EXPECT_EQ(*stored.temporal->bounds, input.temporal->bounds);

    // The stored copies are independent of the input.
    input.temporal->bounds[0].lower = 7.0;
    // The input now says 7.0 while the stored bound still reads 2.0, so later edits by the caller
    // cannot reach a resolved problem.
    EXPECT_EQ(stored.temporal->bounds->at(0).lower, 2.0);
}

// Having no temporal rows is kept distinct from having a matrix with zero rows, which the next
// test supplies.
TEST(ResolveConstraints, AbsentTemporalRowsStayAbsent) {
    ConstraintInput input;
    input.temporal.reset();
    const auto result = resolve_constraints(input.states, input.temporal, input.model);
    ASSERT_EQ(result.index(), 0u);
    EXPECT_FALSE(std::get<0>(result)->temporal.has_value());
}

// With T = 0 there is one state and no control stage, so the width is 1 * 4 + 0 * 9 = 4 and m = 9
// adds nothing.
TEST(ResolveConstraints, ZeroHorizonNeedsOneStateAndWidthN) {
    std::vector<Domain> states{UnconstrainedDomain{4}};
    // A CSR matrix with no rows still needs its one offset of 0, and its column count must still
    // equal the width.
    std::optional<TemporalDeclaration> temporal =
        TemporalDeclaration{numeric::CsrMatrixDeclaration{0, 4, {0}, {}, {}}, {}};
    const auto result = resolve_constraints(states, temporal, sized_model(4, 9, 0, 0));
    ASSERT_EQ(result.index(), 0u);
    EXPECT_EQ(std::get<0>(result)->joint_width, 4u);
}

}  // namespace
}  // namespace zkt::problem::test
