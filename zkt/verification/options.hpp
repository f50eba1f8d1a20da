#pragma once

// Caller-supplied options of one verification, the cancellation record another thread may
// flip, the stop codes, and the deadline clock. Header-only: the registry includes it
// without linking the verification objects.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zkt::verification {

// A shared record whose flags word is read atomically by the verifier and by the LP query
// runner. Bit 0 set means cancellation was requested; the other bits are reserved.
class CancellationState {
public:
    static constexpr std::uint32_t cancel_bit = 1U;

    CancellationState() = default;
    CancellationState(const CancellationState&) = delete;
    CancellationState& operator=(const CancellationState&) = delete;

    // The whole flags word, read with one atomic load.
    std::uint32_t flags() const noexcept { return flags_.load(std::memory_order_acquire); }

    bool cancelled() const noexcept { return (flags() & cancel_bit) != 0U; }

    // Safe to call from any thread at any time; the verifier notices at its next stop test.
    void request_cancellation() noexcept { flags_.fetch_or(cancel_bit, std::memory_order_release); }

private:
    std::atomic<std::uint32_t> flags_{0U};
};

// Creates a fresh, not yet cancelled record to share between a caller and a verification.
inline std::shared_ptr<CancellationState> make_cancellation_state() {
    return std::make_shared<CancellationState>();
}

// Why a verification ended: stored in the verification result.
enum class StopReason : std::int32_t {
    none = 0,          // ran to its end
    cancelled = 1,     // "cancellation observed"
    limit = 2,         // "deadline observed", "residual count limit reached"
    arithmetic = 3,    // nonfinite or underflowing arithmetic, objective evaluation failure
};

// The monotonic clock that deadlines are measured on, in nanoseconds.
inline std::int64_t monotonic_now_ns() noexcept {
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

struct VerificationOptions {
    // Opaque context handed unchanged to linear-program providers; never read by the verifier.
    std::shared_ptr<const void> provider_context;
    // May be null: no cancellation can be requested.
    std::shared_ptr<CancellationState> cancellation;
    // Nanoseconds on monotonic_now_ns(); applies only when has_deadline is true.
    std::int64_t deadline = 0;
    bool has_deadline = false;
    double absolute_tolerance = 0.0;
    double relative_tolerance = 0.0;
    // Free text handed unchanged to linear-program providers; never read by the verifier.
    std::string provider_options;
};

// True when the options ask the current computation to stop for cancellation (tested first)
// or for a deadline that has been reached. The clock is read only when a deadline applies.
inline bool cancellation_requested(const VerificationOptions& options) noexcept {
    return options.cancellation != nullptr && options.cancellation->cancelled();
}

inline bool deadline_reached(const VerificationOptions& options) noexcept {
    return options.has_deadline && monotonic_now_ns() >= options.deadline;
}

}  // namespace zkt::verification
