#include "result_pool.hpp"

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace zkt::python {

namespace {

// Larger lists are freed when dropped: a process that verified one very long horizon should
// not keep its memory for good.
constexpr std::size_t max_kept_residuals = std::size_t{1} << 21;

// Locked, since objects may be dropped on any thread.
std::mutex pool_mutex;
std::optional<verification::TrajectoryVerification> spare;

}  // namespace

verification::TrajectoryVerification take_result() {
    std::optional<verification::TrajectoryVerification> kept;
    {
        const std::lock_guard lock(pool_mutex);
        kept.swap(spare);
    }
    if (kept) return std::move(*kept);
    return {};
}

void give_back(verification::TrajectoryVerification&& result) noexcept {
    // Left with the caller (and freed there) when one is kept already.
    if (result.residuals.capacity() > max_kept_residuals) return;
    const std::lock_guard lock(pool_mutex);
    if (!spare) spare.emplace(std::move(result));
}

}  // namespace zkt::python
