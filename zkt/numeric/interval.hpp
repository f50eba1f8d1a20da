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

// A shared, immutable list of intervals (bounds of a program's variables or rows).
using IntervalList = std::shared_ptr<const std::vector<Interval>>;

// True when every present end is finite and lower does not exceed upper (equal ends are valid).
bool is_valid(const Interval& interval) noexcept;

}  // namespace zkt
