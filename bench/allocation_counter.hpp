#pragma once

// Counts heap allocations made through operator new in this binary (the benchmark binary
// replaces the global allocation functions). Counting is off unless a window is open, so
// timed loops pay one untaken branch per allocation.

#include <cstdint>

namespace zkt::bench {

// Allocations and releases counted from construction on; windows do not nest. Releases of
// memory made inside a window show what a call allocated and did not keep (whatever the
// caller keeps is released only after the window closes).
class AllocationWindow {
public:
    AllocationWindow() noexcept;
    ~AllocationWindow();
    AllocationWindow(const AllocationWindow&) = delete;
    AllocationWindow& operator=(const AllocationWindow&) = delete;

    std::uint64_t allocations() const noexcept;
    std::uint64_t releases() const noexcept;

private:
    std::uint64_t allocations_start_;
    std::uint64_t releases_start_;
};

}  // namespace zkt::bench
