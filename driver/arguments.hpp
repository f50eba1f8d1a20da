#pragma once

#include <cstdint>
#include <string_view>

namespace zkt::driver {

struct Arguments {
    std::uint64_t batch = 0;
    std::uint64_t warmups = 0;
    std::uint64_t trials = 0;
    bool self_test = false;
};

inline constexpr std::string_view usage_text =
    "usage: zkt_syn06_verifier_report BATCH WARMUPS TRIALS [--self-test-transient-nan]";
inline constexpr std::string_view self_test_switch = "--self-test-transient-nan";

// One count: decimal digits only, within 1..10000000. Throws std::invalid_argument,
// or std::out_of_range when the digits do not fit in 64 bits.
std::uint64_t parse_count(std::string_view text);

// Checks the argument count and the optional switch, then parses BATCH, WARMUPS and
// TRIALS in that order; the first fault is thrown.
Arguments parse_arguments(int argc, const char* const* argv);

}  // namespace zkt::driver
