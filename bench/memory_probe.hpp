#pragma once

// Resident-memory readings of this process from /proc/self/status, and a way to run a
// measurement in a forked child so that earlier work in the benchmark binary does not show
// in its peak.

#include <cstdint>
#include <functional>
#include <optional>

namespace zkt::bench {

struct MemoryReading {
    std::uint64_t rss = 0;   // VmRSS, bytes
    std::uint64_t peak = 0;  // VmHWM, bytes
};

// The current reading, or nothing when /proc/self/status cannot be read.
std::optional<MemoryReading> read_memory();

// Minor page faults of this process so far (pages the kernel mapped in on first touch).
std::uint64_t minor_page_faults();

// Sets the peak back to the current resident size (writes 5 to /proc/self/clear_refs);
// false when the kernel does not allow it.
bool reset_peak();

// What a child measurement hands back.
struct ChildFigures {
    double values[4] = {0, 0, 0, 0};
};

// Forks, runs `measure` in the child, and returns what it reported; nothing when the fork
// fails or the child does not finish normally.
std::optional<ChildFigures> run_in_child(const std::function<ChildFigures()>& measure);

}  // namespace zkt::bench
