#pragma once

// A resolved problem's stage domains grouped into runs of consecutive stages of one kind that,
// for sets, share one opened native storage. Resolution has opened and checked every set
// handle; keeping what it opened lets a verification visit T stages without opening T handles.
// The storage pointers are valid as long as the resolved problem's copy of the declaration.

#include <zkt/problem/domain.hpp>
#include <zkt/sets/storage.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace zkt::problem::detail {

struct StageRun {
    std::uint64_t end = 0;  // one past the run's last stage
    DomainTag tag = DomainTag::unconstrained;
    const sets::detail::Storage* set = nullptr;  // the opened storage of a run of set domains
};

// Runs covering the stages in order; a set whose handle does not open (never so in a resolved
// problem) ends up in a run of its own with no storage.
std::vector<StageRun> stage_runs(std::span<const Domain> stages);

struct StageDomainRuns {
    std::vector<StageRun> states;
    std::vector<StageRun> controls;  // the continuous stages of continuous or mixed controls
};

// The stages of `from` at and after the stage asked for last; stages are asked for in
// increasing order.
class StageRunCursor {
public:
    explicit StageRunCursor(const std::vector<StageRun>& runs) noexcept
        : next_(runs.data()), end_(runs.data() + runs.size()) {}

    // The run holding stage k, or null past the last run.
    const StageRun* at(std::uint64_t k) noexcept {
        while (next_ != end_ && next_->end <= k) {
            ++next_;
        }
        return next_ != end_ ? next_ : nullptr;
    }

private:
    const StageRun* next_;
    const StageRun* end_;
};

}  // namespace zkt::problem::detail
