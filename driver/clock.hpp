#pragma once

#include <zkt/verification/options.hpp>

#include <cstdint>

namespace zkt::driver {

// The verifier's deadline clock, so that timings and deadlines share one source.
inline std::int64_t monotonic_ns() noexcept { return verification::monotonic_now_ns(); }

// A nanosecond clock as the timer and the trial runner read it; tests put in their own.
using Clock = std::int64_t (*)() noexcept;

}  // namespace zkt::driver
