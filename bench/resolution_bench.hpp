#pragma once

namespace zkt::bench {

// Registers resolution/resolve and resolution/sha256.
void register_resolution_benchmarks();

}  // namespace zkt::bench
