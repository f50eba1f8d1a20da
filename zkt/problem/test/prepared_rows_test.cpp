// The verifier's preparation that resolution keeps: column-major copies padded to groups of
// eight rows, the smallest nonzero magnitudes, shared and per-stage dynamics, the sets of the
// stage runs (with the tiles and single row entries of their rows), and the budget that limits
// the copies.

#include "problem_fixtures.hpp"

#include <zkt/problem/detail/prepared_rows.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zkt::problem::test {
namespace {

using detail::PreparedRows;

// A 5 x 3 matrix whose entry (i, j) is 10 i + j + 1, with one zero and one tiny entry.
std::vector<double> five_by_three() {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) v.push_back(10.0 * i + j + 1);
    v[4] = 0.0;     // (1, 1)
    v[7] = -1e-3;   // (2, 1)
    return v;
}

zkt::model::ModelHandle model_of(bool per_stage, std::uint64_t T) {
    SystemModel model{5, 3, 0, zkt::model::TimeDomain::discrete, {}, {}};
    const zkt::model::DynamicsCoefficients stage{dense(5, 5, std::vector<double>(25, 2.0)), dense(5, 3, five_by_three()),
                                                 dense(5, 0, {}), std::vector<double>(5, 0.0)};
    if (per_stage) {
        model.dynamics.coefficients = std::vector<zkt::model::DynamicsCoefficients>(T, stage);
    } else {
        model.dynamics.coefficients = stage;
    }
    std::vector<double> times(T + 1);
    for (std::uint64_t k = 0; k <= T; ++k) times[k] = static_cast<double>(k);
    return resolved_model(model, times);
}

TEST(PreparedRows, ColumnsArePaddedCopiesColumnByColumn) {
    const auto model = model_of(false, 3);
    const PreparedRows prepared = detail::prepare_rows(model, {}, 1 << 20);
    const detail::PreparedDynamics* d = prepared.dynamics(2);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, prepared.dynamics(0));  // shared dynamics: one record
    const double* B = prepared.columns(d->B);
    ASSERT_NE(B, nullptr);
    const std::vector<double> v = five_by_three();
    for (std::uint64_t j = 0; j < 3; ++j) {
        for (std::uint64_t i = 0; i < 8; ++i) {
            const double expected = i < 5 ? v[i * 3 + j] : 0.0;
            EXPECT_EQ(B[j * 8 + i], expected) << i << "," << j;
        }
    }
    EXPECT_EQ(d->B.smallest, 1e-3);
    EXPECT_EQ(d->A.smallest, 2.0);
    EXPECT_EQ(prepared.columns(d->E), nullptr);  // no columns
    EXPECT_EQ(d->E.smallest, std::numeric_limits<double>::infinity());
    EXPECT_GE(prepared.bytes(), 8U * (8 * 5 + 8 * 3));
}

TEST(PreparedRows, PerStageDynamicsEachHaveTheirOwn) {
    const auto model = model_of(true, 4);
    const PreparedRows prepared = detail::prepare_rows(model, {}, 1 << 20);
    ASSERT_NE(prepared.dynamics(3), nullptr);
    EXPECT_NE(prepared.dynamics(3), prepared.dynamics(0));
    EXPECT_NE(prepared.columns(prepared.dynamics(3)->A), nullptr);
    EXPECT_EQ(prepared.dynamics(4), nullptr);  // past the horizon
}

TEST(PreparedRows, TheBudgetLimitsTheCopiesButKeepsTheMagnitudes) {
    const auto shared = model_of(false, 3);
    const PreparedRows none = detail::prepare_rows(shared, {}, 0);
    ASSERT_NE(none.dynamics(0), nullptr);
    EXPECT_EQ(none.columns(none.dynamics(0)->A), nullptr);
    EXPECT_EQ(none.dynamics(0)->B.smallest, 1e-3);
    // Room for A's 8 x 5 copy but not for B's as well.
    const PreparedRows one = detail::prepare_rows(shared, {}, 8 * 40);
    EXPECT_NE(one.columns(one.dynamics(0)->A), nullptr);
    EXPECT_EQ(one.columns(one.dynamics(0)->B), nullptr);
    // Per-stage dynamics whose records alone pass the budget are not prepared.
    const auto per_stage = model_of(true, 4);
    EXPECT_EQ(detail::prepare_rows(per_stage, {}, 8).dynamics(0), nullptr);
}

TEST(PreparedRows, ResolutionPreparesTheSetsOfTheStageRuns) {
    ProblemDeclaration d = integrator_problem();
    const std::vector<double> H = {1.0, 0.0, -1.0, 0.0, 0.0, 1.0, 0.0, -0.5};  // 4 rows of a box in 2 dimensions
    SystemModel model{1, 2, 0, zkt::model::TimeDomain::discrete, {}, {}};
    model.dynamics.coefficients =
        zkt::model::DynamicsCoefficients{dense(1, 1, {1.0}), dense(1, 2, {1.0, 1.0}), dense(1, 0, {}), {0.0}};
    d.model = std::make_shared<const SystemModel>(model);
    const sets::HPolyhedronData box{dense_handle(4, 2, H), vector_handle({1.0, 1.0, 1.0, 1.0}), dense_handle(0, 2, {}),
                                    vector_handle({})};
    const sets::SetHandle set =
        sets::make_handle(std::get<0>(sets::make_h_polyhedron(sets::SetMetadata{"box", 2, {}}, box)));
    d.controls = ContinuousControls{{SetDomain{set}, SetDomain{set}}};
    const ResolvedProblem resolved = resolve_ok(d, stage_product_request());
    ASSERT_NE(resolved, nullptr);
    const PreparedRows& prepared = resolved->prepared_rows;
    const auto& stored = std::get<sets::HPolyhedronData>(resolved->stage_runs.controls.front().set->representation);
    const detail::PreparedSet* found = prepared.set(&stored);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->H.smallest, 0.5);
    const double* columns = prepared.columns(found->H);
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(columns[8 + 3], -0.5);  // column 1, row 3
    EXPECT_EQ(prepared.set(&box), nullptr);  // other data is not found
    EXPECT_EQ(prepared.tiles(found->H), nullptr);  // both columns of its one group of rows are nonzero
    // Each row has one nonzero coefficient: the rows' entries, padded to eight rows with zeros.
    const std::uint32_t* entry_columns = prepared.entry_columns(found->H);
    const double* entry_values = prepared.entry_values(found->H);
    ASSERT_NE(entry_columns, nullptr);
    ASSERT_NE(entry_values, nullptr);
    EXPECT_EQ(std::vector<std::uint32_t>(entry_columns, entry_columns + 8),
              (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<double>(entry_values, entry_values + 8),
              (std::vector<double>{1.0, -1.0, 1.0, -0.5, 0.0, 0.0, 0.0, 0.0}));
}

// Every matrix of the dynamics described as the row sums read it: one description for shared
// dynamics, one per transition of a short horizon, none past it (the verifier describes those).
TEST(PreparedRows, DynamicsRowsAreDescribedForSharedDynamicsAndShortHorizons) {
    const auto same_rows = [](const numeric::detail::MatrixRows& rows, const numeric::MatrixHandle& m) {
        const auto& dense = std::get<numeric::detail::DenseData>(m.storage()->data);
        return rows.matrix == &m && rows.rows == m.rows() && rows.cols == m.cols() &&
               rows.values == dense.values.data() && rows.csr == nullptr;
    };
    const auto shared = model_of(false, 20);
    const PreparedRows one = detail::prepare_rows(shared, {}, 1 << 20);
    ASSERT_NE(one.dynamics_rows(0), nullptr);
    EXPECT_EQ(one.dynamics_rows(19), one.dynamics_rows(0));
    EXPECT_TRUE(same_rows((*one.dynamics_rows(0))[1], shared.find_stage(0)->B));
    EXPECT_EQ((*one.dynamics_rows(0))[1].smallest, 1e-3);  // five rows: enough for a block

    const auto short_horizon = model_of(true, detail::described_stages_limit);
    const PreparedRows each = detail::prepare_rows(short_horizon, {}, 0);  // with no copies at all
    for (std::uint64_t k = 0; k < detail::described_stages_limit; ++k) {
        ASSERT_NE(each.dynamics_rows(k), nullptr) << k;
        EXPECT_TRUE(same_rows((*each.dynamics_rows(k))[0], short_horizon.find_stage(k)->A)) << k;
        EXPECT_TRUE(same_rows((*each.dynamics_rows(k))[2], short_horizon.find_stage(k)->E)) << k;
    }
    EXPECT_EQ(each.dynamics_rows(detail::described_stages_limit), nullptr);  // past the horizon

    const auto long_horizon = model_of(true, detail::described_stages_limit + 1);
    EXPECT_EQ(detail::prepare_rows(long_horizon, {}, 1 << 20).dynamics_rows(0), nullptr);
}

// The first described_sets_limit dense sets the runs meet (states first, then controls) are
// described whole, copies or not; the next ones are not.
TEST(PreparedRows, TheFirstDenseSetsOfTheRunsAreDescribed) {
    ProblemDeclaration d = integrator_problem();
    const auto interval = [](double bound) {
        const sets::HPolyhedronData data{dense_handle(2, 1, {1.0, -1.0}), vector_handle({bound, bound}),
                                         dense_handle(0, 1, {}), vector_handle({})};
        return SetDomain{sets::make_handle(
            std::get<0>(sets::make_h_polyhedron(sets::SetMetadata{"interval", 1, {}}, data)))};
    };
    d.states = {interval(1.0), interval(2.0), interval(3.0)};
    d.controls = ContinuousControls{{interval(4.0), interval(5.0)}};
    const ResolvedProblem resolved = resolve_ok(d, stage_product_request());
    ASSERT_NE(resolved, nullptr);
    ASSERT_EQ(detail::described_sets_limit, 4U);
    const PreparedRows& prepared = resolved->prepared_rows;
    std::vector<const sets::HPolyhedronData*> sets;
    for (const auto* runs : {&resolved->stage_runs.states, &resolved->stage_runs.controls}) {
        for (const auto& run : *runs) sets.push_back(&std::get<sets::HPolyhedronData>(run.set->representation));
    }
    ASSERT_EQ(sets.size(), 5U);
    for (std::size_t i = 0; i < 4; ++i) {
        const detail::PreparedSetRows* described = prepared.set_rows(sets[i]);
        ASSERT_NE(described, nullptr) << i;
        EXPECT_EQ(described->rows, 2U);
        EXPECT_EQ(described->inequalities.matrix, &sets[i]->H);
        EXPECT_EQ(described->inequalities.values[1], -1.0);
        EXPECT_EQ(described->equalities.rows, 0U);
        EXPECT_EQ(described->h.data(), sets[i]->h.values().data());
        EXPECT_EQ(described->h[0], 1.0 + static_cast<double>(i));
        EXPECT_EQ(described->inequality_columns, nullptr);  // too few rows for a copy
    }
    EXPECT_EQ(prepared.set_rows(sets[4]), nullptr);
}

// A set of fewer rows than the copies are made for gets no copy, and so no entry either: a
// problem with a set of its own at every stage keeps nothing for them.
TEST(PreparedRows, SetsWithoutCopiesAreNotKept) {
    ProblemDeclaration d = integrator_problem();
    std::vector<Domain> stages;
    for (int k = 0; k < 2; ++k) {
        const sets::HPolyhedronData interval{dense_handle(2, 1, {1.0, -1.0}), vector_handle({1.0 + k, 1.0 + k}),
                                             dense_handle(0, 1, {}), vector_handle({})};
        stages.push_back(SetDomain{sets::make_handle(
            std::get<0>(sets::make_h_polyhedron(sets::SetMetadata{"u" + std::to_string(k), 1, {}}, interval)))});
    }
    d.controls = ContinuousControls{stages};
    const ResolvedProblem resolved = resolve_ok(d, stage_product_request());
    ASSERT_NE(resolved, nullptr);
    const PreparedRows& prepared = resolved->prepared_rows;
    ASSERT_EQ(resolved->stage_runs.controls.size(), 2U);
    for (const auto& run : resolved->stage_runs.controls) {
        EXPECT_EQ(prepared.set(&std::get<sets::HPolyhedronData>(run.set->representation)), nullptr);
    }
}

// A box of 16 rows in 8 dimensions (rows 2j and 2j + 1 read coordinate j) has, in each group of
// eight rows, four nonzero columns of eight: its tiles list them; a set without zero tiles has none.
TEST(PreparedRows, SetsOfMostlyZeroTilesListTheirNonzeroColumns) {
    ProblemDeclaration d = integrator_problem();
    std::vector<double> H(16 * 8, 0.0);
    for (int j = 0; j < 8; ++j) {
        H[(2 * j) * 8 + j] = 1.0;
        H[(2 * j + 1) * 8 + j] = -1.0;
    }
    SystemModel model{1, 8, 0, zkt::model::TimeDomain::discrete, {}, {}};
    model.dynamics.coefficients = zkt::model::DynamicsCoefficients{
        dense(1, 1, {1.0}), dense(1, 8, std::vector<double>(8, 1.0)), dense(1, 0, {}), {0.0}};
    d.model = std::make_shared<const SystemModel>(model);
    const sets::HPolyhedronData box{dense_handle(16, 8, H), vector_handle(std::vector<double>(16, 1.0)),
                                    dense_handle(8, 8, std::vector<double>(64, 0.5)),
                                    vector_handle(std::vector<double>(8, 0.0))};
    const sets::SetHandle set =
        sets::make_handle(std::get<0>(sets::make_h_polyhedron(sets::SetMetadata{"box", 8, {}}, box)));
    d.controls = ContinuousControls{{SetDomain{set}, SetDomain{set}}};
    const ResolvedProblem resolved = resolve_ok(d, stage_product_request());
    ASSERT_NE(resolved, nullptr);
    const PreparedRows& prepared = resolved->prepared_rows;
    const auto& stored = std::get<sets::HPolyhedronData>(resolved->stage_runs.controls.front().set->representation);
    const detail::PreparedSet* found = prepared.set(&stored);
    ASSERT_NE(found, nullptr);
    const std::uint32_t* tiles = prepared.tiles(found->H);
    ASSERT_NE(tiles, nullptr);
    const std::vector<std::uint32_t> group0(tiles + tiles[0], tiles + tiles[1]);
    const std::vector<std::uint32_t> group1(tiles + tiles[1], tiles + tiles[2]);
    EXPECT_EQ(group0, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(group1, (std::vector<std::uint32_t>{4, 5, 6, 7}));
    EXPECT_EQ(prepared.tiles(found->A), nullptr);  // the dense equality rows
    const std::uint32_t* entry_columns = prepared.entry_columns(found->H);
    ASSERT_NE(entry_columns, nullptr);
    EXPECT_EQ(entry_columns[5], 2U);  // row 5 reads coordinate 2
    EXPECT_EQ(prepared.entry_values(found->H)[5], -1.0);
    EXPECT_EQ(prepared.entry_columns(found->A), nullptr);  // rows of eight nonzero coefficients
}

}  // namespace
}  // namespace zkt::problem::test
