#pragma once

// The global allocation functions of this test binary are replaced (counting_allocator.cpp) so
// that a test can make the k-th allocation inside a scope throw std::bad_alloc, and can count the
// allocations still alive to find leaks.

#include <cstdint>

namespace zkt::testing {

struct AllocationCounters {
    std::uint64_t live = 0;     // allocations made and not yet freed, over the whole program
    std::uint64_t counted = 0;  // allocations seen since the injection was armed
};

// Arms the injection: the fail_at-th allocation from now (1 = the next one) throws; the
// allocations after it succeed again. fail_at = 0 counts without failing.
void arm_allocation_failure(std::uint64_t fail_at) noexcept;

// Disarms it and returns how many allocations were seen while armed.
std::uint64_t disarm_allocation_failure() noexcept;

// Whether an armed injection has fired since arm_allocation_failure.
bool allocation_failure_fired() noexcept;

std::uint64_t live_allocations() noexcept;

}  // namespace zkt::testing
