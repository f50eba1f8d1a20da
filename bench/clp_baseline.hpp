#pragma once

// The CLP provider as it answered before it honoured the caller's tolerances: one dual
// simplex solve at CLP's default primal tolerance, `solved` for every optimum, and CLP's
// own (scaled) sums as measures. Kept only here, as the "before" of the membership
// benchmark, so that before and after are timed within one run.

#include <zkt/registry/provider.hpp>

#include <memory>

namespace zkt::bench {

std::shared_ptr<const registry::AdmittedLPProvider> baseline_clp_provider();

}  // namespace zkt::bench
