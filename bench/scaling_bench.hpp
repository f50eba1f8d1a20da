#pragma once

namespace zkt::bench {

// Registers scaling/n:N/T:T for n in {1, 8, 64}, T in {10, 100, 1000, 10000}.
void register_scaling_benchmarks();

}  // namespace zkt::bench
