#pragma once

namespace zkt::bench {

// Registers membership/paired/{ordinary,hard}: the time per vertex-hull membership query
// through the query runner, with the CLP provider before (the baseline) and after it
// honoured the caller's tolerances, in alternating bursts within one benchmark.
void register_membership_benchmarks();

}  // namespace zkt::bench
