#pragma once

#include <zkt/verification/verification_result.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::driver {

struct TrialRecord {
    std::string_view fixture;
    std::uint64_t round = 0;
    bool warmup = false;
    std::uint64_t batch = 0;
    std::uint64_t attempted_calls = 0;
    std::uint64_t checked_calls = 0;
    std::uint64_t failures = 0;
    std::int64_t elapsed_ns = 0;
    std::uint64_t observation_token = 0;
};

// Each function writes one JSON object and its newline to out, with no spaces.
void write_header(std::string& out, std::uint64_t batch, std::uint64_t warmups, std::uint64_t trials,
                         std::int64_t timer_overhead_median_ns);
void write_trial_record(std::string& out, const TrialRecord& trial,
                        const verification::TrajectoryVerification& last_result);
void write_mismatch_record(std::string& out, std::string_view fixture, std::uint64_t round, std::uint64_t iteration,
                           const std::vector<verification::Residual>& residuals);
void write_call_error_record(std::string& out, std::string_view fixture, std::uint64_t round,
                             std::uint64_t iteration, std::string_view message);

void append_residual_array(std::string& out, const std::vector<verification::Residual>& residuals);

}  // namespace zkt::driver
