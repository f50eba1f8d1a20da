#include "timer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace zkt::driver {
namespace {

// Readings come in pairs: pair i reads base_i, then base_i + d_i, where the d_i are the squares
// of a permutation of 0..10000 (7919 is prime to 10001). Sorted, the samples are 0, 1, 4, 9, ...,
// so the 5001st smallest is 5000^2, and its neighbours 4999^2 and 5001^2 are far from it.
std::uint64_t reads = 0;

std::int64_t scripted_clock() noexcept {
    const std::uint64_t pair = reads / 2;
    const bool second = reads % 2 == 1;
    ++reads;
    const auto base = static_cast<std::int64_t>(pair) * 1'000'000'000;
    const auto root = static_cast<std::int64_t>((pair * 7919) % 10001);
    return second ? base + root * root : base;
}

TEST(TimerOverhead, IsThe5001stOf10001SortedDifferences) {
    reads = 0;
    EXPECT_EQ(measure_timer_overhead(scripted_clock), 25'000'000);
    EXPECT_EQ(reads, 20002u);
}

}  // namespace
}  // namespace zkt::driver
