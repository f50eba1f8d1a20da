#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zkt::numeric::detail {

// Runs of doubles whose every value has been tested finite, each named by where it lies and
// how long it is. A Frozen value can carry one for lists that were tested as they were
// copied into it, so that its factories need not read those values again. Add only runs
// whose values have been tested and can no longer change (lists of the value being frozen);
// then seal it once, before it is shared.
class FiniteRuns {
public:
    void add(std::span<const double> run) { runs_.emplace_back(key(run)); }
    void seal() { std::sort(runs_.begin(), runs_.end()); }

    // True when exactly this run (same first value, same length) was added.
    bool holds(std::span<const double> run) const noexcept {
        return std::binary_search(runs_.begin(), runs_.end(), key(run));
    }

private:
    using Key = std::pair<std::uintptr_t, std::size_t>;
    static Key key(std::span<const double> run) noexcept {
        return {reinterpret_cast<std::uintptr_t>(run.data()), run.size()};
    }

    std::vector<Key> runs_;
};

}  // namespace zkt::numeric::detail
