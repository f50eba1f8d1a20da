#pragma once

#include <cstdint>
#include <string>

namespace zkt::bench {

// The horizons and state dimensions of the scaling problems (m = ceil(n / 2)).
inline constexpr std::uint64_t scaling_dimensions[] = {1, 8, 64};
inline constexpr std::uint64_t scaling_horizons[] = {100, 1000, 10000, 100000};

// Registers scaling/paired/n:N: for each horizon, verify_trajectory_into with a reused result,
// verify_trajectory with a fresh one, and the plain loop of the same arithmetic, side by side.
void register_scaling_benchmarks();

// Writes every scaling problem, its candidate and a sample of the library's residuals into
// `directory`, for the numpy peer; throws std::runtime_error on failure.
void export_scaling_problems(const std::string& directory);

}  // namespace zkt::bench
