/*
 * Joins neighbouring stages that share a domain tag and, for sets, the same native payload into
 * runs, in one pass over the list.
 */
#include <zkt/problem/detail/stage_runs.hpp>

#include <zkt/sets/handle.hpp>

namespace zkt::problem::detail {

std::vector<StageRun> stage_runs(std::span<const Domain> stages) {
    std::vector<StageRun> runs;
    for (std::uint64_t k = 0; k < stages.size(); ++k) {
        const Domain& domain = stages[k];
        StageRun run{k + 1, tag_of(domain), nullptr};
        if (const auto* set = std::get_if<SetDomain>(&domain)) {
            const auto opened = sets::native_payload_view(set->handle);
            run.set = opened.index() == 0 ? std::get<0>(opened) : nullptr;
        }
        // A set that does not open has a null pointer here, and two null pointers do not prove two
        // sets equal, so such a stage stays a run of its own.
        if (!runs.empty() && runs.back().tag == run.tag && runs.back().set == run.set &&
            (run.tag != DomainTag::set || run.set != nullptr)) {
            runs.back().end = run.end;
        } else {
            runs.push_back(run);
        }
    }
    return runs;
}

}  // namespace zkt::problem::detail
