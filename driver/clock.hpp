#pragma once

#include <zkt/verification/options.hpp>

#include <cstdint>

namespace zkt::driver {

// The verifier's deadline clock, so that timings and deadlines share one source.
inline std::int64_t monotonic_ns() noexcept { return verification::monotonic_now_ns(); }

}  // namespace zkt::driver
