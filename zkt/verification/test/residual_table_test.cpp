// Reading a result through its residual table: the columns and names of the tool's fixture, the
// violation/tolerance ratio, the worst residuals, counts per group, and the tolerance that
// would pass, each judged again by the verifier itself at that tolerance.

#include "verification_fixtures.hpp"

#include <zkt/verification/residual_table.hpp>
#include <zkt/verification/trajectory.hpp>
#include <zkt/verification/trajectory_table.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <ranges>
#include <string>
#include <vector>

namespace zkt::verification {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

static_assert(std::ranges::random_access_range<ResidualRange>);
static_assert(std::random_access_iterator<ResidualRange::iterator>);

struct Fixture {
    problem::ResolvedProblem problem = fixture::resolve_fixture();
    TrajectoryWitness valid = fixture::build_candidate(problem);
    TrajectoryWitness violating = [this] {
        TrajectoryWitness w = valid;
        w.controls[1][0] = 1.25;
        return w;
    }();

    TrajectoryTable table(const TrajectoryWitness& w, double tolerance = 1e-8) const {
        TrajectoryTable t;
        verify_to_table(t, problem, w, options_with_tolerance(tolerance));
        return t;
    }
};

TEST(ResidualTable, TheFixturesResidualsInTheirOrder) {
    const Fixture f;
    const TrajectoryTable t = f.table(f.violating);
    const std::vector<std::string> names = {
        "initial[0]",           "states[0].singleton[0]",      "states[2].singleton[0]",
        "controls[0].inequalities[0]", "controls[0].inequalities[1]", "dynamics[0][0]",
        "controls[1].inequalities[0]", "controls[1].inequalities[1]", "dynamics[1][0]", "objective"};
    ASSERT_EQ(t.residuals.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(t.residuals.name(i), names[i]);
    // u <= 1 at u = 1.25: violation 0.25, scale 1.25, tolerance 1e-8 + 1e-8 * 1.25.
    const ResidualView row = t.residuals[6];
    EXPECT_EQ(row.violation(), 0.25);
    EXPECT_EQ(row.scale(), 1.25);
    EXPECT_EQ(row.tolerance(), 1e-8 * 1.25 + 1e-8);
    EXPECT_FALSE(row.satisfied());
    EXPECT_EQ(row.site(), (ResidualSite{ResidualFamily::controls, ResidualPart::inequality, 1, 0, true}));
    EXPECT_EQ(row.ratio(), 0.25 / (1e-8 * 1.25 + 1e-8));
    EXPECT_EQ(t.residuals.site(9), (ResidualSite{ResidualFamily::objective, ResidualPart::whole, 0, 0, false}));
    EXPECT_EQ(t.residuals.to_records(), verify_trajectory(f.problem, f.violating, options_with_tolerance()).residuals);
    EXPECT_EQ(row.record(), (Residual{"controls[1].inequalities[0]", 0.25, 1.25, 1e-8 * 1.25 + 1e-8, false}));
}

TEST(ResidualTable, ViolationRatio) {
    EXPECT_EQ(violation_ratio(0.5, 0.25), 2.0);
    EXPECT_EQ(violation_ratio(0.0, 0.0), 0.0);
    EXPECT_EQ(violation_ratio(1e-300, 0.0), infinity);
    EXPECT_EQ(violation_ratio(0.0, 1e-8), 0.0);
    EXPECT_EQ(violation_ratio(Residual{"r", 3.0, 1.0, 1.5, false}), 2.0);
}

TEST(ResidualTable, WorstResidualsByRatioWithTiesInRecordedOrder) {
    const Fixture f;
    const TrajectoryTable t = f.table(f.violating);
    std::vector<std::size_t> expected(t.residuals.size());
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        const auto ratio = [&](std::size_t i) {
            const double v = t.residuals.violation()[i];
            const double tol = t.residuals.tolerance()[i];
            return tol > 0.0 ? v / tol : (v > 0.0 ? infinity : 0.0);
        };
        return ratio(a) > ratio(b);
    });
    EXPECT_EQ(t.residuals.worst(100), expected);
    EXPECT_EQ(t.residuals.worst(3), std::vector<std::size_t>(expected.begin(), expected.begin() + 3));
    // The changed control misses its bound and the dynamics of its transition, which is worse
    // relative to its smaller scale.
    EXPECT_EQ(t.residuals.name(t.residuals.worst(2)[0]), "dynamics[1][0]");
    EXPECT_EQ(t.residuals.name(t.residuals.worst(2)[1]), "controls[1].inequalities[0]");
    EXPECT_TRUE(t.residuals.worst(0).empty());
    EXPECT_TRUE(ResidualTable().worst(5).empty());
}

// A large table, where a few worst are picked without sorting every index: many equal ratios,
// zero and infinite ones among them, for counts on both sides of where that starts.
TEST(ResidualTable, WorstOfManyWithTies) {
    ResidualTable table;
    const ResidualSite site{ResidualFamily::states, ResidualPart::inequality, 0, 0, true};
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < 2000; ++i) {
        seed = seed * 1664525U + 1013904223U;
        const std::uint32_t draw = seed >> 24;
        const double violation = draw % 7 == 0 ? 0.0 : static_cast<double>(draw % 5);
        const double tolerance = draw % 11 == 0 ? 0.0 : 0.5 * static_cast<double>(1 + draw % 3);
        table.push_back(site, violation, 1.0, tolerance, violation <= tolerance);
    }
    std::vector<std::size_t> expected(table.size());
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        const auto ratio = [&](std::size_t i) {
            const double v = table.violation()[i];
            const double tol = table.tolerance()[i];
            return tol > 0.0 ? v / tol : (v > 0.0 ? infinity : 0.0);
        };
        return ratio(a) > ratio(b);
    });
    for (const std::size_t k : {1U, 2U, 10U, 124U, 125U, 126U, 1999U, 2000U, 5000U}) {
        const std::size_t kept = std::min<std::size_t>(k, expected.size());
        EXPECT_EQ(table.worst(k), std::vector<std::size_t>(expected.begin(), expected.begin() + kept)) << k;
    }
    EXPECT_TRUE(table.worst(0).empty());
}

TEST(ResidualTable, CountsPerGroup) {
    const Fixture f;
    const TrajectoryTable t = f.table(f.violating);
    const GroupCounts counts = t.residuals.family_counts();
    // Read from the record form's names instead.
    GroupCounts expected{};
    for (const Residual& r : verify_trajectory(f.problem, f.violating, options_with_tolerance()).residuals) {
        GroupCount& c = expected[static_cast<std::size_t>(group_of(*parse_residual_name(r.field)))];
        ++(r.satisfied ? c.satisfied : c.violated);
    }
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(counts[static_cast<std::size_t>(ResidualGroup::controls)], (GroupCount{3, 1}));
    EXPECT_EQ(counts[static_cast<std::size_t>(ResidualGroup::objective)], (GroupCount{1, 0}));
    EXPECT_EQ(t.residuals.violated_count(), counts[2].violated + counts[3].violated);
}

// Whether the verifier, given absolute = relative = t, records residual i as satisfied.
bool satisfied_at(const Fixture& f, const TrajectoryWitness& w, std::size_t i, double t) {
    return verify_trajectory(f.problem, w, options_with_tolerance(t)).residuals.at(i).satisfied;
}

TEST(RequiredTolerance, TheVerifierPassesEachResidualThereAndNotBelow) {
    const Fixture f;
    const TrajectoryTable t = f.table(f.violating);
    for (std::size_t i = 0; i < t.residuals.size(); ++i) {
        const double needed = t.residuals.required_tolerance(i);
        EXPECT_TRUE(satisfied_at(f, f.violating, i, needed)) << t.residuals.name(i);
        if (needed > 0.0) {
            EXPECT_FALSE(satisfied_at(f, f.violating, i, std::nextafter(needed, 0.0))) << t.residuals.name(i);
        } else {
            EXPECT_EQ(t.residuals.violation()[i], 0.0);
        }
    }
    // t + 1.25 t >= 0.25 near t = 1/9.
    EXPECT_NEAR(t.residuals.required_tolerance(6), 1.0 / 9.0, 1e-16);
    double largest = 0.0;
    for (std::size_t i = 0; i < t.residuals.size(); ++i) largest = std::max(largest, t.residuals.required_tolerance(i));
    EXPECT_EQ(t.residuals.required_tolerance(), largest);
}

TEST(RequiredTolerance, TheCandidateAsAWholePassesThereAndNotBelow) {
    const Fixture f;
    const std::optional<double> needed = f.table(f.violating).required_tolerance();
    ASSERT_TRUE(needed.has_value());
    const TrajectoryTable at = f.table(f.violating, *needed);
    EXPECT_EQ(at.feasibility, VerificationStatus::numerical_pass);
    EXPECT_EQ(at.objective, VerificationStatus::numerical_pass);
    EXPECT_EQ(f.table(f.violating, std::nextafter(*needed, 0.0)).feasibility, VerificationStatus::violation);
    EXPECT_EQ(f.table(f.valid).required_tolerance(), 0.0);  // the valid candidate is exact
}

TEST(RequiredTolerance, EdgeCasesOfTheFormula) {
    // tolerance = t * s + t, as a residual's tolerance is defined, with t * s neither nonfinite nor
    // a nonzero product underflowed to zero.
    const auto passes = [](double t, double v, double s) {
        const double p = t * s;
        return std::isfinite(p) && !(p == 0.0 && t != 0.0 && s != 0.0) && p + t >= v;
    };
    EXPECT_EQ(required_tolerance(0.0, 5.0), 0.0);
    EXPECT_EQ(required_tolerance(1e-9, 0.0), 1e-9);  // the scale adds nothing
    for (const auto& [v, s] : {std::pair{1e-310, 1e-300}, std::pair{1.0, 1e300}, std::pair{3.0, 2.0},
                               std::pair{1e-12, 1e-12}, std::pair{1e300, 1.0}, std::pair{5e-324, 1.0}}) {
        const double t = required_tolerance(v, s);
        EXPECT_TRUE(passes(t, v, s)) << v << " " << s;
        EXPECT_FALSE(passes(std::nextafter(t, 0.0), v, s)) << v << " " << s;
    }
    // A product of 1e-300 that underflows: t must be large enough for t * 1e-300 to be nonzero.
    EXPECT_GT(required_tolerance(1e-310, 1e-300), 1e-24);
    EXPECT_EQ(required_tolerance(infinity, 1.0), infinity);
    EXPECT_EQ(required_tolerance(-1.0, 1.0), infinity);
    EXPECT_EQ(required_tolerance(1.0, std::numeric_limits<double>::quiet_NaN()), infinity);
}

TEST(RequiredTolerance, HandValues) {
    // The least double t with fl(fl(t * s) + t) >= v, worked out with exact rationals rounded to
    // doubles (Python's fractions): 2.25 t >= 0.25 and 2.5 t >= 0.5 near 1/9 and 1/5, t = v
    // without a scale, 1 for v = s = 1e300, half of the largest double at s = 1, and the least
    // subnormal wherever a nonzero tolerance is enough (a tiny v, or one against a huge scale).
    // A product of 1e-300 underflows below t = 2.470328229206233e-24; at the largest violation
    // and s = 0.5, t + t / 2 rounds to infinity as soon as it reaches it: no t passes.
    const struct {
        double v, s, t;
    } cases[] = {
        {0.0, 3.0, 0.0},
        {0.25, 1.25, 0.1111111111111111},
        {0.5, 1.5, 0.19999999999999998},
        {1e-9, 0.0, 1e-9},
        {1.0, 1.0, 0.5},
        {3.0, 2.0, 1.0},
        {1e300, 1e300, 1.0},
        {std::numeric_limits<double>::max(), 1.0, std::numeric_limits<double>::max() / 2},
        {std::numeric_limits<double>::max(), 0.0, std::numeric_limits<double>::max()},
        {std::numeric_limits<double>::denorm_min(), 0.0, std::numeric_limits<double>::denorm_min()},
        {1e-310, 1e300, std::numeric_limits<double>::denorm_min()},
        {1e-300, 1e-300, 2.470328229206233e-24},
        {std::numeric_limits<double>::max(), 0.5, infinity},
    };
    for (const auto& c : cases) EXPECT_EQ(required_tolerance(c.v, c.s), c.t) << c.v << " " << c.s;
}

TEST(ResidualTable, FromRecordsReadsTheNamesBackAsSites) {
    const Fixture f;
    const TrajectoryTable t = f.table(f.violating);
    const std::vector<Residual> records = t.residuals.to_records();
    const std::optional<ResidualTable> read = ResidualTable::from_records(records);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->to_records(), records);
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(read->site(i), t.residuals.site(i)) << records[i].field;
    EXPECT_EQ(read->required_tolerance(), 0.19999999999999998);  // the benchmark's dynamics[1][0]

    ResidualTable grown;
    for (int i = 0; i < 100; ++i) grown.push_back(t.residuals.site(5), 0.5, 1.5, 2.5e-8, false);
    EXPECT_EQ(grown.size(), 100U);
    EXPECT_EQ(grown.name(99), "dynamics[0][0]");
    EXPECT_EQ(grown.violated_count(), 100U);

    for (const char* name : {"dynamics[1]", "witness.states[1]", "controls[0].inequalities[72057594037927936]"}) {
        const std::vector<Residual> unknown = {{"initial[0]", 0.0, 0.0, 1e-8, true}, {name, 0.0, 0.0, 1e-8, true}};
        EXPECT_FALSE(ResidualTable::from_records(unknown).has_value()) << name;
    }
    EXPECT_TRUE(ResidualTable::from_records({})->empty());
}

TEST(RequiredTolerance, NothingPassesWhatNoResidualMeasures) {
    Fixture f;
    problem::ProblemDeclaration d = fixture::build_fixture();
    d.states[1] = problem::EmptyDomain{1};
    const problem::ResolvedProblem empty = test::resolve(d);
    TrajectoryTable t;
    TrajectoryWitness w = fixture::build_candidate(empty);
    verify_to_table(t, empty, w, options_with_tolerance());
    EXPECT_EQ(t.feasibility, VerificationStatus::violation);
    EXPECT_EQ(t.required_tolerance(), infinity);

    // A stopped verification reaches no verdict.
    w = f.valid;
    w.max_residuals = 3;
    verify_to_table(t, f.problem, w, options_with_tolerance());
    EXPECT_EQ(t.stop_reason, StopReason::limit);
    EXPECT_FALSE(t.required_tolerance().has_value());
}

TEST(ResidualRange, RandomAccessOverViews) {
    const Fixture f;
    const TrajectoryTable t = f.table(f.violating);
    const ResidualRange range = t.residuals.residuals();
    EXPECT_EQ(range.size(), 10U);
    EXPECT_EQ(std::ranges::distance(range), 10);
    const auto it = range.begin() + 6;
    EXPECT_EQ((*it).name(), "controls[1].inequalities[0]");
    EXPECT_EQ(it[3].name(), "objective");
    EXPECT_EQ(range.end() - it, 4);
    const auto unsatisfied = std::ranges::count_if(range, [](const ResidualView& r) { return !r.satisfied(); });
    EXPECT_EQ(static_cast<std::uint64_t>(unsatisfied), t.residuals.violated_count());
}

TEST(ResidualTable, CopiesAndMovesKeepTheEntries) {
    const Fixture f;
    const TrajectoryTable t = f.table(f.violating);
    ResidualTable copy = t.residuals;
    EXPECT_EQ(copy.to_records(), t.residuals.to_records());
    ResidualTable moved = std::move(copy);
    EXPECT_EQ(moved.to_records(), t.residuals.to_records());
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from table is empty
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_GE(moved.capacity(), 10U);
}

TEST(EnumerationTexts, StopReasons) {
    EXPECT_EQ(to_text(StopReason::none), "none");
    EXPECT_EQ(to_text(StopReason::cancelled), "cancelled");
    EXPECT_EQ(to_text(StopReason::limit), "limit");
    EXPECT_EQ(to_text(StopReason::arithmetic), "arithmetic");
    EXPECT_EQ(to_text(static_cast<StopReason>(7)), "unknown");
    EXPECT_EQ(describe(StopReason::limit), "deadline or residual limit");
    EXPECT_EQ(describe(static_cast<StopReason>(-1)), "unknown");
    EXPECT_EQ(default_tolerance, 1e-8);
    EXPECT_EQ(VerificationOptions{}.absolute_tolerance, 0.0);  // the exact check unless asked otherwise
}

}  // namespace
}  // namespace zkt::verification
