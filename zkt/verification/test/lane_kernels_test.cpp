// The lane kernels against the same verification with every check taken by the guarded
// term-by-term path (which a deadline that never comes forces), bit for bit, in both result forms
// and under each kernel (AVX-512, AVX2 and the portable code, where the processor has them):
// - problems with one state and one control, whose transitions take stages as lanes (eight to a
//   register with AVX-512, four with AVX2), with control sets of 0 to 8 rows and horizons that
//   end anywhere in a group of lanes;
// - stage sets and transitions of larger problems through the dense stages kernel;
// - temporal rows as lanes, in runs of rows with one count of terms and both ends broken by rows
//   of other counts or with one end;
// with candidates that overflow, underflow and fail their rows at one place, and the residual
// limit at every count.

#include "comparisons.hpp"

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>
#include <zkt/problem/resolved.hpp>
#include <zkt/sets/sets.hpp>
#include <zkt/verification/trajectory.hpp>
#include <zkt/verification/trajectory_table.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zkt::verification::test {
namespace {

class ScalarCases {
public:
    explicit ScalarCases(std::uint64_t seed) : rng_(seed) {}

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    double value() {
        if (chance(0.1)) return 0.0;
        if (chance(0.02)) return 1e-160;  // its products with tiny values underflow
        return std::uniform_real_distribution<double>(-2.0, 2.0)(rng_);
    }

    // x' = a x + b u + c, with u in a set of `rows` rows (some of them zero rows), over T stages;
    // the dynamics shared or one set per stage (some stages sharing their neighbour's numbers).
    problem::ResolvedProblem problem(std::uint64_t rows, std::uint64_t T) {
        problem::ProblemDeclaration d;
        d.identity = "scalar";
        auto model = std::make_shared<SystemModel>();
        model->state_dimension = 1;
        model->control_dimension = 1;
        model->external_dimension = 0;
        const auto stage = [&] {
            model::DynamicsCoefficients c;
            c.A = {1, 1, {value()}};
            c.B = {1, 1, {value()}};
            c.E = {1, 0, {}};
            c.offset = {value()};
            return c;
        };
        if (chance(0.7)) {
            model->dynamics.coefficients = stage();
        } else {
            std::vector<model::DynamicsCoefficients> stages;
            for (std::uint64_t k = 0; k < T; ++k) stages.push_back(stage());
            model->dynamics.coefficients = std::move(stages);
        }
        d.model = model;
        for (std::uint64_t k = 0; k <= T; ++k) d.state_times.push_back(static_cast<double>(k));
        d.initial = problem::PointInitial{{value()}};
        d.states.assign(static_cast<std::size_t>(T + 1), problem::UnconstrainedDomain{1});
        std::vector<double> H(static_cast<std::size_t>(rows));
        std::vector<double> h(static_cast<std::size_t>(rows));
        for (std::uint64_t i = 0; i < rows; ++i) {
            H[i] = value();
            h[i] = chance(0.8) ? std::fabs(value()) + 0.5 : value();
        }
        const sets::SetMetadata meta{"controls", 1, {}};
        const auto matrix = [](std::uint64_t r, std::vector<double> v) {
            return std::get<numeric::MatrixHandle>(numeric::make_dense_matrix({r, 1, std::move(v)}));
        };
        const auto vector = [](const std::vector<double>& v) {
            return std::get<numeric::VectorHandle>(numeric::make_vector(numeric::view_of(v)));
        };
        const problem::Domain control =
            rows == 0 && chance(0.5)
                ? problem::Domain{problem::UnconstrainedDomain{1}}
                : problem::Domain{problem::SetDomain{sets::make_handle(std::get<0>(
                      sets::make_h_polyhedron(meta, {matrix(rows, H), vector(h), matrix(0, {}), vector({})})))}};
        d.controls = problem::ContinuousControls{std::vector<problem::Domain>(static_cast<std::size_t>(T), control)};
        if (temporal_rows_ != 0) d.temporal = temporal(T);
        d.objective = optimization::LinearDeclaration{{1.0}, 0.0};
        d.information = problem::InformationPattern::observation_independent;
        problem::PublicationRequest request;
        request.uncertainty_structure = problem::UncertaintyStructure::stage_product;
        request.objective_policy = optimization::ObjectivePolicy{Assurance::numerical, 1e-8, 1e-8};
        auto resolved = problem::resolve_problem(d, request);
        EXPECT_EQ(resolved.index(), 0U);
        return resolved.index() == 0 ? std::get<0>(std::move(resolved)) : nullptr;
    }

    // The dynamics followed with random controls, then a fault at one stage, sometimes.
    TrajectoryWitness candidate(const problem::ResolvedProblem& p) {
        const model::ModelHandle& model = problem::model(p);
        const std::uint64_t T = model.horizon();
        TrajectoryWitness w;
        w.problem = problem::identity(p);
        double x = std::get<problem::PointInitial>(problem::declaration(p).initial).coordinates[0];
        w.states.push_back({x});
        for (std::uint64_t k = 0; k < T; ++k) {
            const double u = value();
            const model::StageDynamics& s = *model.find_stage(k);
            x = (s.offset.at(0) + s.A.at(0, 0) * x) + s.B.at(0, 0) * u;
            w.controls.push_back({u});
            w.states.push_back({x});
        }
        w.original_objective = x;
        w.max_residuals = std::numeric_limits<std::uint64_t>::max();
        if (T != 0 && chance(0.6)) {
            std::vector<double>& v = chance(0.5) ? w.controls[below(T)] : w.states[below(T + 1)];
            switch (below(5)) {
                case 0: v[0] = 1.5e308; break;  // finite, but its products and sums overflow
                case 1: v[0] = 1e-170; break;   // underflows against tiny coefficients
                case 2: v[0] = -4e-320; break;  // subnormal
                case 3: v[0] = -0.0; break;
                default: v[0] += 3.0; break;    // a plain violation
            }
        }
        return w;
    }

    // Temporal rows for the problems made next (0: none).
    void set_temporal_rows(std::uint64_t rows) { temporal_rows_ = rows; }

private:
    // Runs of rows with one count of terms (1 to 4) and both ends, now and then a row with one end
    // or none; columns anywhere in the joint history of 2 T + 1 columns, states and controls.
    problem::TemporalDeclaration temporal(std::uint64_t T) {
        const std::uint64_t joint = 2 * T + 1;  // T >= 4
        problem::TemporalDeclaration t;
        t.matrix = {temporal_rows_, joint, {0}, {}, {}};
        // Ascending columns a quarter of the history apart: the first ones states, the last controls.
        const std::uint64_t step = std::max<std::uint64_t>(1, (joint - 1) / 4);
        std::uint64_t terms = 3;
        for (std::uint64_t r = 0; r < temporal_rows_; ++r) {
            if (chance(0.08)) terms = 1 + below(4);
            for (std::uint64_t e = 0; e < terms; ++e) {
                t.matrix.indices.push_back(r % step + e * step);
                t.matrix.values.push_back(chance(0.1) ? 1e-160 : value());
            }
            t.matrix.offsets.push_back(t.matrix.indices.size());
            Interval bound{-3.0 - std::fabs(value()), 3.0};
            if (chance(0.04)) bound.lower.reset();
            if (chance(0.04)) bound.upper.reset();
            t.bounds.push_back(bound);
        }
        return t;
    }

    std::mt19937_64 rng_;
    std::uint64_t temporal_rows_ = 0;
};

VerificationOptions options() {
    VerificationOptions o;
    o.absolute_tolerance = 1e-8;
    o.relative_tolerance = 1e-8;
    return o;
}

// Every transition on the guarded path: a deadline that never comes makes each term test for a
// stop, which no shortcut does.
VerificationOptions term_by_term() {
    VerificationOptions o = options();
    o.has_deadline = true;
    o.deadline = std::numeric_limits<std::int64_t>::max();
    return o;
}

// The table path and the record path under the kernel in use, against `expected`.
std::string kernels_difference(const problem::ResolvedProblem& p, const TrajectoryWitness& w,
                               const TrajectoryVerification& expected, TrajectoryTable& table) {
    verify_to_table(table, p, w, options());
    if (std::string d = results_difference(table.to_verification(), expected); !d.empty()) return "table: " + d;
    if (std::string d = results_difference(verify_trajectory(p, w, options()), expected); !d.empty()) {
        return "records: " + d;
    }
    return {};
}

// The three kernels (where the processor has them) against the guarded path.
std::string difference(const problem::ResolvedProblem& p, const TrajectoryWitness& w, TrajectoryTable& table) {
    const TrajectoryVerification expected = verify_trajectory(p, w, term_by_term());
    if (std::string d = kernels_difference(p, w, expected, table); !d.empty()) return "widest " + d;
    {
        const Avx2Columns avx2;
        if (std::string d = kernels_difference(p, w, expected, table); !d.empty()) return "AVX2 " + d;
    }
    const PortableRows portable;
    if (std::string d = kernels_difference(p, w, expected, table); !d.empty()) return "portable " + d;
    return {};
}

TEST(StageLanes, EqualTheGuardedPathBitForBit) {
    ScalarCases cases(2024);
    TrajectoryTable table;  // reused from case to case
    std::map<std::string, int> endings;
    for (int round = 0; round < 400; ++round) {
        const std::uint64_t rows = static_cast<std::uint64_t>(round % 9);
        // Horizons ending anywhere in a group of lanes and in a chunk of stages.
        const std::uint64_t T = round % 4 == 0 ? 120 + cases.below(20) : 1 + cases.below(40);
        const problem::ResolvedProblem p = cases.problem(rows, T);
        ASSERT_TRUE(p);
        const TrajectoryWitness w = cases.candidate(p);
        const TrajectoryVerification plain = verify_trajectory(p, w, term_by_term());
        ++endings[plain.diagnostics.empty() ? "no diagnostic" : plain.diagnostics.back().message];
        ASSERT_EQ(difference(p, w, table), "") << "round " << round << ", rows " << rows << ", T " << T;
    }
    for (const char* ending : {"no diagnostic", "nonfinite verification arithmetic", "nonzero product underflow"}) {
        EXPECT_GT(endings[ending], 5) << ending;
    }
}

// The residual limit at every count falls inside a group of lanes, inside the tail after the last
// group and between chunks, where it falls on the guarded path.
TEST(StageLanes, TheResidualLimitFallsWhereItFallsOnTheGuardedPath) {
    ScalarCases cases(5150);
    TrajectoryTable table;
    for (const std::uint64_t rows : {0U, 2U, 5U}) {
        const problem::ResolvedProblem p = cases.problem(rows, 27);
        ASSERT_TRUE(p);
        TrajectoryWitness w = cases.candidate(p);
        const std::uint64_t total = verify_trajectory(p, w, term_by_term()).residuals.size();
        for (std::uint64_t limit = 0; limit <= total + 1; ++limit) {
            w.max_residuals = limit;
            ASSERT_EQ(difference(p, w, table), "") << "rows " << rows << ", limit " << limit;
        }
    }
}

}  // namespace
}  // namespace zkt::verification::test

namespace zkt::verification::test {
namespace {

TEST(TemporalLanes, EqualTheGuardedPathBitForBit) {
    ScalarCases cases(1789);
    TrajectoryTable table;
    std::map<std::string, int> endings;
    for (int round = 0; round < 160; ++round) {
        cases.set_temporal_rows(1 + cases.below(70));
        const problem::ResolvedProblem p = cases.problem(2, 10 + cases.below(50));
        ASSERT_TRUE(p);
        const TrajectoryWitness w = cases.candidate(p);
        const TrajectoryVerification plain = verify_trajectory(p, w, term_by_term());
        ++endings[plain.diagnostics.empty() ? "no diagnostic" : plain.diagnostics.back().message];
        ASSERT_EQ(difference(p, w, table), "") << "round " << round;
    }
    for (const char* ending : {"no diagnostic", "nonfinite verification arithmetic", "nonzero product underflow"}) {
        EXPECT_GT(endings[ending], 5) << ending;
    }
}

TEST(TemporalLanes, TheResidualLimitFallsWhereItFallsOnTheGuardedPath) {
    ScalarCases cases(31337);
    TrajectoryTable table;
    cases.set_temporal_rows(37);
    const problem::ResolvedProblem p = cases.problem(1, 12);
    ASSERT_TRUE(p);
    TrajectoryWitness w = cases.candidate(p);
    const std::uint64_t total = verify_trajectory(p, w, term_by_term()).residuals.size();
    for (std::uint64_t limit = 0; limit <= total + 1; ++limit) {
        w.max_residuals = limit;
        ASSERT_EQ(difference(p, w, table), "") << "limit " << limit;
    }
}

}  // namespace
}  // namespace zkt::verification::test

namespace zkt::verification::test {
namespace {

// Problems whose transitions take the dense stages kernel: n states (4 to 20), m controls, a
// control set of inequality and equality rows shared by every stage (dense, a box, or rows of few
// nonzero entries, whose zero tiles are skipped), shared or per-stage dynamics, and perhaps state
// sets of such rows too, which take the kernel in runs of stages that share one; candidates that
// follow the dynamics, then perhaps a fault at one place.
class DenseCases {
public:
    explicit DenseCases(std::uint64_t seed) : rng_(seed) {}

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    double value() {
        if (chance(0.15)) return 0.0;
        if (chance(tiny_chance_)) return 1e-160;  // its products with tiny values underflow
        return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
    }
    std::vector<double> values(std::uint64_t count) {
        std::vector<double> out(static_cast<std::size_t>(count));
        for (double& v : out) v = value();
        return out;
    }

    problem::ResolvedProblem problem(std::uint64_t T) {
        n_ = 4 + below(17);
        m_ = 1 + below(10);
        problem::ProblemDeclaration d;
        d.identity = "dense";
        auto model = std::make_shared<SystemModel>();
        model->state_dimension = n_;
        model->control_dimension = m_;
        model->external_dimension = 0;
        const auto stage = [&] {
            model::DynamicsCoefficients c;
            c.A = {n_, n_, values(n_ * n_)};
            c.B = {n_, m_, values(n_ * m_)};
            c.E = {n_, 0, {}};
            c.offset = values(n_);
            if (chance(0.1)) c.offset[below(n_)] = -0.0;
            return c;
        };
        if (chance(0.7)) {
            model->dynamics.coefficients = stage();
        } else {
            std::vector<model::DynamicsCoefficients> stages;
            for (std::uint64_t k = 0; k < T; ++k) stages.push_back(stage());
            model->dynamics.coefficients = std::move(stages);
        }
        d.model = model;
        for (std::uint64_t k = 0; k <= T; ++k) d.state_times.push_back(static_cast<double>(k));
        d.initial = problem::PointInitial{values(n_)};
        if (state_sets_) {
            // Runs of stages sharing a set, broken now and then by another set or by none.
            const problem::Domain shared = set_domain(n_, "states", false);
            const problem::Domain other = set_domain(n_, "states", true);
            for (std::uint64_t k = 0; k <= T; ++k) {
                d.states.push_back(chance(0.85) ? shared : chance(0.5) ? other : problem::UnconstrainedDomain{n_});
            }
        } else {
            d.states.assign(static_cast<std::size_t>(T + 1), problem::UnconstrainedDomain{n_});
        }
        const problem::Domain control = set_domain(m_, "controls", true);
        d.controls = problem::ContinuousControls{std::vector<problem::Domain>(static_cast<std::size_t>(T), control)};
        d.objective = optimization::LinearDeclaration{values(n_), 0.0};
        d.information = problem::InformationPattern::observation_independent;
        problem::PublicationRequest request;
        request.uncertainty_structure = problem::UncertaintyStructure::stage_product;
        request.objective_policy = optimization::ObjectivePolicy{Assurance::numerical, 1e-8, 1e-8};
        auto resolved = problem::resolve_problem(d, request);
        EXPECT_EQ(resolved.index(), 0U);
        return resolved.index() == 0 ? std::get<0>(std::move(resolved)) : nullptr;
    }

    // Whether the states have sets too (else they are unconstrained).
    void set_state_sets(bool on) { state_sets_ = on; }
    // How often a coefficient or value is tiny.
    void set_tiny_chance(double p) { tiny_chance_ = p; }

    // A set over `dim` coordinates of inequality and equality rows: dense rows, a box (rows 2j and
    // 2j + 1 on coordinate j) or rows of few nonzero entries, the last two with tiles of zeros,
    // which the kernels skip; perhaps (`may_be_unconstrained`) no set at all.
    problem::Domain set_domain(std::uint64_t dim, const char* name, bool may_be_unconstrained) {
        const int shape = static_cast<int>(below(3));
        const std::uint64_t rows = shape == 1 ? 2 * dim : chance(0.2) ? 0 : 4 + below(20);
        const std::uint64_t equalities = chance(0.7) ? 0 : 4 + below(13);
        std::vector<double> H = values(rows * dim);
        std::vector<double> Aeq = values(equalities * dim);
        if (shape == 1) {
            std::fill(H.begin(), H.end(), 0.0);
            for (std::uint64_t j = 0; j < dim; ++j) {
                H[(2 * j) * dim + j] = value();
                H[(2 * j + 1) * dim + j] = -value();
            }
        } else if (shape == 2) {
            for (double& v : H) v = chance(0.05) ? v : 0.0;
            for (double& v : Aeq) v = chance(0.05) ? v : 0.0;
        }
        std::vector<double> h = values(rows);
        for (double& v : h) v = chance(0.9) ? std::fabs(v) + 1.0 : v;
        const sets::SetMetadata meta{name, dim, {}};
        const auto matrix = [](std::uint64_t r, std::uint64_t c, std::vector<double> v) {
            return std::get<numeric::MatrixHandle>(numeric::make_dense_matrix({r, c, std::move(v)}));
        };
        const auto vector = [](const std::vector<double>& v) {
            return std::get<numeric::VectorHandle>(numeric::make_vector(numeric::view_of(v)));
        };
        if (may_be_unconstrained && rows == 0 && equalities == 0 && chance(0.5)) {
            return problem::UnconstrainedDomain{dim};
        }
        return problem::SetDomain{sets::make_handle(std::get<0>(sets::make_h_polyhedron(
            meta, {matrix(rows, dim, H), vector(h), matrix(equalities, dim, Aeq), vector(values(equalities))})))};
    }

    TrajectoryWitness candidate(const problem::ResolvedProblem& p) {
        const model::ModelHandle& model = problem::model(p);
        const std::uint64_t T = model.horizon();
        TrajectoryWitness w;
        w.problem = problem::identity(p);
        std::vector<double> x = std::get<problem::PointInitial>(problem::declaration(p).initial).coordinates;
        w.states.push_back(x);
        for (std::uint64_t k = 0; k < T; ++k) {
            const std::vector<double> u = values(m_);
            const model::StageDynamics& s = *model.find_stage(k);
            std::vector<double> next(static_cast<std::size_t>(n_));
            for (std::uint64_t i = 0; i < n_; ++i) {
                double sum = s.offset.at(i);
                for (std::uint64_t j = 0; j < n_; ++j) sum += s.A.at(i, j) * x[j];
                for (std::uint64_t j = 0; j < m_; ++j) sum += s.B.at(i, j) * u[j];
                next[i] = sum;
            }
            w.controls.push_back(u);
            x = next;
            w.states.push_back(x);
        }
        w.original_objective = 0.0;
        w.max_residuals = std::numeric_limits<std::uint64_t>::max();
        if (T != 0 && chance(0.6)) {
            std::vector<double>& v = chance(0.5) ? w.controls[below(T)] : w.states[below(T + 1)];
            double& value = v[below(v.size())];
            switch (below(5)) {
                case 0: std::fill(v.begin(), v.end(), 1.7e308); break;  // finite, but its sums overflow
                case 1: value = 1e-170; break;   // underflows against tiny coefficients
                case 2: value = -4e-320; break;  // subnormal
                case 3: value = -0.0; break;
                default: value += 3.0; break;    // a plain violation
            }
        }
        return w;
    }

private:
    std::mt19937_64 rng_;
    std::uint64_t n_ = 4;
    std::uint64_t m_ = 1;
    bool state_sets_ = false;
    double tiny_chance_ = 0.01;
};

// 240 rounds of random cases (every third with a longer horizon, up to `long_horizon`) against
// the guarded path; each of the endings shows more than five times.
void expect_rounds_equal(DenseCases& cases, std::uint64_t long_horizon) {
    TrajectoryTable table;
    std::map<std::string, int> endings;
    for (int round = 0; round < 240; ++round) {
        const problem::ResolvedProblem p = cases.problem(1 + cases.below(round % 3 == 0 ? long_horizon : 8));
        ASSERT_TRUE(p);
        const TrajectoryWitness w = cases.candidate(p);
        const TrajectoryVerification plain = verify_trajectory(p, w, term_by_term());
        ++endings[plain.diagnostics.empty() ? "no diagnostic" : plain.diagnostics.back().message];
        ASSERT_EQ(difference(p, w, table), "") << "round " << round;
    }
    for (const char* ending : {"no diagnostic", "nonfinite verification arithmetic", "nonzero product underflow"}) {
        EXPECT_GT(endings[ending], 5) << ending;
    }
}

// The residual limit at every count, over two problems of `T` stages.
void expect_limits_equal(DenseCases& cases, std::uint64_t T) {
    TrajectoryTable table;
    for (int problems = 0; problems < 2; ++problems) {
        const problem::ResolvedProblem p = cases.problem(T);
        ASSERT_TRUE(p);
        TrajectoryWitness w = cases.candidate(p);
        const std::uint64_t total = verify_trajectory(p, w, term_by_term()).residuals.size();
        for (std::uint64_t limit = 0; limit <= total + 1; ++limit) {
            w.max_residuals = limit;
            ASSERT_EQ(difference(p, w, table), "") << "limit " << limit;
        }
    }
}

TEST(DenseStages, EqualTheGuardedPathBitForBit) {
    DenseCases cases(8128);
    expect_rounds_equal(cases, 70);
}

TEST(DenseStages, TheResidualLimitFallsWhereItFallsOnTheGuardedPath) {
    DenseCases cases(4096);
    expect_limits_equal(cases, 9);
}

}  // namespace
}  // namespace zkt::verification::test

namespace zkt::verification::test {
namespace {

// State sets in runs, each run's stages in chunks through the dense stages kernel (set rows only)
// or one by one from prepared columns (the portable path), against the guarded path.
TEST(DenseStateSets, EqualTheGuardedPathBitForBit) {
    DenseCases cases(6174);
    cases.set_state_sets(true);
    expect_rounds_equal(cases, 90);
}

// Tiny set coefficients against a state whose every value is tiny: their products underflow in
// rows of one coefficient (a box) as in dense rows, and the stop falls where it falls.
TEST(DenseStateSets, AnUnderflowInRowsOfOneCoefficientStopsWhereTheGuardedPathStops) {
    DenseCases cases(1618);
    cases.set_state_sets(true);
    cases.set_tiny_chance(0.3);
    TrajectoryTable table;
    std::map<std::string, int> endings;
    for (int round = 0; round < 120; ++round) {
        const problem::ResolvedProblem p = cases.problem(1 + cases.below(round % 2 == 0 ? 40 : 8));
        ASSERT_TRUE(p);
        TrajectoryWitness w = cases.candidate(p);
        for (double& v : w.states[static_cast<std::size_t>(cases.below(w.states.size()))]) v = 1e-170;
        const TrajectoryVerification plain = verify_trajectory(p, w, term_by_term());
        ++endings[plain.diagnostics.empty() ? "no diagnostic" : plain.diagnostics.back().message];
        ASSERT_EQ(difference(p, w, table), "") << "round " << round;
    }
    EXPECT_GT(endings["nonzero product underflow"], 20);
}

TEST(DenseStateSets, TheResidualLimitFallsWhereItFallsOnTheGuardedPath) {
    DenseCases cases(2718);
    cases.set_state_sets(true);
    expect_limits_equal(cases, 7);
}

}  // namespace
}  // namespace zkt::verification::test
