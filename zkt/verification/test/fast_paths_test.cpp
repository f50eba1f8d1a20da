// The verifier's shortcuts against its plain path, bit for bit over random problems with states
// of up to 20 coordinates: rows summed in blocks, by the wide kernel where the processor has it
// and by the portable one, against rows summed term by term with every guard, which a deadline
// that never comes makes every row take.

#include "random_problems.hpp"
#include "verification_fixtures.hpp"

#include <zkt/verification/trajectory.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <string>

namespace zkt::verification::test {
namespace {

TEST(FastPaths, AgreeWithThePlainPathsBitForBit) {
    RandomCases cases(977, 20);
    std::map<std::string, int> endings;  // how the verifications ended, to show each kind is reached
    int wide_problems = 0;
    for (int round = 0; round < 300; ++round) {
        const problem::ResolvedProblem p = cases.problem();
        if (p == nullptr) continue;
        TrajectoryWitness w = cases.candidate(p);
        if (round % 6 == 0 && !w.controls.empty() && !w.controls.back().empty()) {
            // Finite, so the shape passes, but its products and sums overflow.
            w.controls[w.controls.size() / 2].back() = 1.5e308;
        }
        VerificationOptions o = cases.options();
        o.cancellation = nullptr;  // the shortcuts are taken only where no stop can be requested
        o.has_deadline = false;
        const TrajectoryVerification fast = verify_trajectory(p, w, o);
        ++endings[fast.diagnostics.empty() ? "no diagnostic" : fast.diagnostics.back().message];
        wide_problems += problem::model(p).dimensions().n >= 8 ? 1 : 0;

        VerificationOptions term_by_term = o;
        term_by_term.has_deadline = true;
        term_by_term.deadline = std::numeric_limits<std::int64_t>::max();
        ASSERT_EQ(results_difference(verify_trajectory(p, w, term_by_term), fast), "") << "round " << round;
        {
            const PortableRows portable;
            ASSERT_EQ(results_difference(verify_trajectory(p, w, o), fast), "") << "portable, round " << round;
        }
        {
            const Avx2Columns avx2;
            ASSERT_EQ(results_difference(verify_trajectory(p, w, o), fast), "") << "AVX2 columns, round " << round;
        }
    }
    EXPECT_GT(wide_problems, 50);
    for (const char* ending : {"no diagnostic", "nonfinite verification arithmetic", "nonzero product underflow",
                               "residual count limit reached"}) {
        EXPECT_GT(endings[ending], 5) << ending;
    }
}

// Resolution describes the rows of the first few dense sets of the stage runs; a problem with more
// has the rest described by the verification itself. Five intervals [-1, 1], each a set of its
// own (three states, two controls): the last control's is past the described ones, and every
// stage gives the rows a hand calculation gives, on the fast path and term by term alike.
TEST(FastPaths, SetsPastTheDescribedOnesGiveTheSameRows) {
    const auto interval = [] { return h_polyhedron(1, 2, {1.0, -1.0}, {1.0, 1.0}); };
    const problem::ResolvedProblem p = resolve_changed([&](problem::ProblemDeclaration& d) {
        d.states = {problem::SetDomain{interval()}, problem::SetDomain{interval()}, problem::SetDomain{interval()}};
        d.controls = problem::ContinuousControls{{problem::SetDomain{interval()}, problem::SetDomain{interval()}}};
    });
    ASSERT_NE(p, nullptr);
    TrajectoryWitness w = fixture::build_candidate(p);
    w.states = {{0.0}, {0.25}, {1.75}};
    w.controls = {{0.25}, {1.5}};
    const VerificationOptions o = benchmark_options();
    const TrajectoryVerification fast = verify_trajectory(p, w, o);
    VerificationOptions term_by_term = o;
    term_by_term.has_deadline = true;
    term_by_term.deadline = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(results_difference(verify_trajectory(p, w, term_by_term), fast), "");
    const std::map<std::string, std::pair<double, double>> expected = {
        // violation, scale: max(0, H x - h) against max(|h|, |H x|)
        {"states[0].inequalities[0]", {0.0, 1.0}},     {"states[0].inequalities[1]", {0.0, 1.0}},
        {"states[1].inequalities[0]", {0.0, 1.0}},     {"states[1].inequalities[1]", {0.0, 1.0}},
        {"states[2].inequalities[0]", {0.75, 1.75}},   {"states[2].inequalities[1]", {0.0, 1.75}},
        {"controls[0].inequalities[0]", {0.0, 1.0}},   {"controls[0].inequalities[1]", {0.0, 1.0}},
        {"controls[1].inequalities[0]", {0.5, 1.5}},   {"controls[1].inequalities[1]", {0.0, 1.5}},
    };
    std::size_t seen = 0;
    for (const Residual& r : fast.residuals) {
        const auto found = expected.find(r.field);
        if (found == expected.end()) continue;
        ++seen;
        EXPECT_EQ(r.violation, found->second.first) << r.field;
        EXPECT_EQ(r.scale, found->second.second) << r.field;
    }
    EXPECT_EQ(seen, expected.size());
    EXPECT_EQ(fast.feasibility, VerificationStatus::violation);
}

}  // namespace
}  // namespace zkt::verification::test
