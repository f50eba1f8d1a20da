#pragma once

#include "clock.hpp"

#include <cstdint>

namespace zkt::driver {

// Median of 10001 back-to-back differences of the clock, in nanoseconds: the 5001st smallest.
std::int64_t measure_timer_overhead(Clock clock = monotonic_ns);

}  // namespace zkt::driver
