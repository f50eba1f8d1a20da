/*
 * Times the clock against itself: differences are collected first and sorted only afterwards, so a
 * few interrupted pairs land at the ends and leave the middle value alone.
 */
#include "timer.hpp"

#include <algorithm>
#include <vector>

namespace zkt::driver {

std::int64_t measure_timer_overhead(Clock clock) {
    constexpr std::size_t sample_count = 10001;
    std::vector<std::int64_t> samples;
    samples.reserve(sample_count);
    for (std::size_t i = 0; i < sample_count; ++i) {
        const std::int64_t first = clock();
        const std::int64_t second = clock();
        samples.push_back(second - first);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace zkt::driver
