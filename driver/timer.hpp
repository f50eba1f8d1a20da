#pragma once

#include <cstdint>

namespace zkt::driver {

// Median of 10001 back-to-back differences of the monotonic clock, in nanoseconds.
std::int64_t measure_timer_overhead();

}  // namespace zkt::driver
