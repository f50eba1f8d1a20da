#pragma once

// The records the tool writes for the built-in fixture, spelled out by hand from the record
// layout, and the observation tokens worked out apart from the code.

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zkt::driver::test {

// Observation tokens. Worked out with a short Python script that follows the token arithmetic
// step by step (struct.pack('<d') for the bit patterns, & (2**64 - 1) after every step) on the
// literal oracle's rows, with tolerances 1e-8 * scale + 1e-8:
//   h = len(rows) + 17*feasibility + 29*objective + 37*optimality + 31*completeness + 41*validated
//   h ^= bits(recomputed objective)
//   per row: per byte of the field h = h*P ^ byte; then h = h*P ^ bits(violation);
//            h = h*P ^ bits(scale); h = h*P ^ (satisfied ^ bits(tolerance))       (P = 0x100000001b3)
//   token of a batch = XOR over calls k of (h + k * 0x9E3779B97F4A7C15).
inline constexpr std::uint64_t valid_hash = 1596200553556459259ULL;       // = token of batch 1
inline constexpr std::uint64_t violating_hash = 9833243995209337534ULL;   // = token of batch 1
inline constexpr std::uint64_t valid_token_batch2 = 11707254950329157099ULL;
inline constexpr std::uint64_t violating_token_batch2 = 12598994069223279725ULL;
inline constexpr std::uint64_t valid_token_batch3 = 17360617062012367566ULL;
inline constexpr std::uint64_t violating_token_batch3 = 7655337171876417157ULL;
// Initial statuses (0, 0, 4, 4, 4), no objective, no residuals: h = 4 * (37 + 31 + 41) = 436.
inline constexpr std::uint64_t initial_result_hash = 436;
inline constexpr std::uint64_t initial_result_token_batch2 = 11400714819323198589ULL;
// Self-test round 0: call 0 with the first tolerance a quiet NaN (0x7ff8000000000000), call 1 valid.
inline constexpr std::uint64_t self_test_token = 8565488743075370729ULL;

inline const std::string valid_residuals =
    R"([{"field":"initial[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[0].singleton[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[2].singleton[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[1]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"dynamics[0][0]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"controls[1].inequalities[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[1].inequalities[1]","violation":0,"scale":0.75,"tolerance":1.7500000000000001e-08,"satisfied":true},)"
    R"({"field":"dynamics[1][0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"objective","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true}])";

inline const std::string violating_residuals =
    R"([{"field":"initial[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[0].singleton[0]","violation":0,"scale":0,"tolerance":1e-08,"satisfied":true},)"
    R"({"field":"states[2].singleton[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[0]","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true},)"
    R"({"field":"controls[0].inequalities[1]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"dynamics[0][0]","violation":0,"scale":0.25,"tolerance":1.2499999999999999e-08,"satisfied":true},)"
    R"({"field":"controls[1].inequalities[0]","violation":0.25,"scale":1.25,"tolerance":2.25e-08,"satisfied":false},)"
    R"({"field":"controls[1].inequalities[1]","violation":0,"scale":1.25,"tolerance":2.25e-08,"satisfied":true},)"
    R"({"field":"dynamics[1][0]","violation":0.5,"scale":1.5,"tolerance":2.5000000000000002e-08,"satisfied":false},)"
    R"({"field":"objective","violation":0,"scale":1,"tolerance":2e-08,"satisfied":true}])";

inline std::string header_line(int batch, int warmups, int trials, const std::string& median = "#") {
    return R"({"event":"header","schema":"zkt.syn06-verifier-raw/2","batch":)" + std::to_string(batch) +
           R"(,"warmups":)" + std::to_string(warmups) + R"(,"trials_per_fixture":)" + std::to_string(trials) +
           R"(,"timer_overhead_median_ns":)" + median + "}";
}

// A trial record. `statuses` is the text from "bindings" to "validated" inclusive.
struct TrialLine {
    std::string fixture = "valid";
    int round = 0;
    bool warmup = true;
    int batch = 1;
    int attempted = 1;
    int checked = 1;
    int failures = 0;
    std::string elapsed = "#";
    std::string statuses;
    std::string recomputed_objective = "1";
    int residual_count = 10;
    std::string residuals;
    std::string token = "#";
};

inline std::string passing_statuses(const std::string& feasibility) {
    return R"("bindings":"numerical_pass","feasibility":")" + feasibility +
           R"(","objective":"numerical_pass","optimality":"unsupported","completeness":"unsupported",)"
           R"("validated":"unsupported")";
}

inline const std::string initial_statuses =
    R"("bindings":"not_checked","feasibility":"not_checked","objective":"not_checked",)"
    R"("optimality":"unsupported","completeness":"unsupported","validated":"unsupported")";

inline std::string trial_line(const TrialLine& t) {
    return R"({"event":"trial","fixture":")" + t.fixture + R"(","round":)" + std::to_string(t.round) +
           R"(,"warmup":)" + (t.warmup ? "true" : "false") + R"(,"batch":)" + std::to_string(t.batch) +
           R"(,"attempted_calls":)" + std::to_string(t.attempted) + R"(,"checked_calls":)" +
           std::to_string(t.checked) + R"(,"failures":)" + std::to_string(t.failures) + R"(,"elapsed_ns":)" +
           t.elapsed + "," + t.statuses + R"(,"recomputed_objective":)" + t.recomputed_objective +
           R"(,"residual_count":)" + std::to_string(t.residual_count) + R"(,"residuals":)" + t.residuals +
           R"(,"observation_token":)" + t.token + "}";
}

// A clean round of the valid or the violating candidate.
inline std::string clean_trial_line(const std::string& fixture, int round, bool warmup, int batch,
                                    std::uint64_t token) {
    const bool violating = fixture == "violating";
    return trial_line({fixture, round, warmup, batch, batch, batch, 0, "#",
                       passing_statuses(violating ? "violation" : "numerical_pass"), "1", 10,
                       violating ? violating_residuals : valid_residuals, std::to_string(token)});
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaces the value of a numeric key with "#", for the parts of a record that are timings.
inline std::string mask(const std::string& line, const std::string& key) {
    return std::regex_replace(line, std::regex("\"" + key + "\":-?[0-9]+"), "\"" + key + "\":#");
}

inline std::string mask_timings(const std::string& line) {
    return mask(mask(line, "elapsed_ns"), "timer_overhead_median_ns");
}

}  // namespace zkt::driver::test
