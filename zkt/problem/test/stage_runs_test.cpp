// Stage runs: consecutive stages of one kind that share one opened set storage, covering every
// stage in order, each stage's run holding exactly what opening its own handle gives.

#include "problem_fixtures.hpp"

#include <zkt/problem/detail/stage_runs.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zkt::problem {
namespace {

// The run the cursor gives for every stage against the stage's own domain.
void expect_runs_match(const std::vector<Domain>& stages) {
    const std::vector<detail::StageRun> runs = detail::stage_runs(stages);
    detail::StageRunCursor cursor(runs);
    for (std::uint64_t k = 0; k < stages.size(); ++k) {
        const detail::StageRun* run = cursor.at(k);
        ASSERT_NE(run, nullptr) << "stage " << k;
        EXPECT_EQ(run->tag, tag_of(stages[k])) << "stage " << k;
        const sets::detail::Storage* opened = nullptr;
        if (const auto* set = std::get_if<SetDomain>(&stages[k])) {
            const auto view = sets::native_payload_view(set->handle);
            ASSERT_EQ(view.index(), 0U);
            opened = std::get<0>(view);
        }
        EXPECT_EQ(run->set, opened) << "stage " << k;
    }
    EXPECT_EQ(cursor.at(stages.size()), nullptr);
    if (!runs.empty()) {
        EXPECT_EQ(runs.back().end, stages.size());
    }
}

TEST(StageRuns, SharedSetsFormOneRunAndEveryStageFindsItsOwnSet) {
    const sets::SetHandle a = test::interval_set(0.0, 1.0, "a");
    const sets::SetHandle b = test::interval_set(-1.0, 1.0, "b");
    // One run for a set shared by every stage; point domains may run together, but each keeps
    // its own coordinates.
    expect_runs_match(std::vector<Domain>(5, SetDomain{a}));
    EXPECT_EQ(detail::stage_runs(std::vector<Domain>(5, SetDomain{a})).size(), 1U);
    EXPECT_TRUE(detail::stage_runs({}).empty());

    // Random interleavings of two sets, a copy of the first handle, points and unconstrained stages.
    std::mt19937_64 rng(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<Domain> stages;
        const int count = static_cast<int>(rng() % 12);
        for (int k = 0; k < count; ++k) {
            switch (rng() % 5) {
                case 0: stages.push_back(SetDomain{a}); break;
                case 1: stages.push_back(SetDomain{b}); break;
                case 2: stages.push_back(PointDomain{{static_cast<double>(k)}}); break;
                case 3: stages.push_back(UnconstrainedDomain{1}); break;
                default: stages.push_back(EmptyDomain{1}); break;
            }
        }
        expect_runs_match(stages);
    }
}

}  // namespace
}  // namespace zkt::problem
