#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace zkt {

// A closed interval; an absent end is unbounded on that side.
struct Interval {
    std::optional<double> lower;
    std::optional<double> upper;

    friend bool operator==(const Interval&, const Interval&) = default;
};

using IntervalList = std::shared_ptr<const std::vector<Interval>>;

// Present ends must be finite, and lower must not exceed upper.
bool is_valid(const Interval& interval) noexcept;

}  // namespace zkt
