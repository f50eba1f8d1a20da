#include "records.hpp"

#include "json.hpp"

namespace zkt::driver {

namespace {

void append_status(std::string& out, std::string_view key, verification::VerificationStatus status) {
    out.append(key);
    out.push_back('"');
    out.append(verification::to_text(status));
    out.push_back('"');
}

void append_call_prefix(std::string& out, std::string_view fixture, std::uint64_t round, std::uint64_t iteration) {
    out.append(R"({"event":"call_failure","fixture":")");
    out.append(fixture);
    out.append(R"(","round":)");
    append_unsigned(out, round);
    out.append(R"(,"iteration":)");
    append_unsigned(out, iteration);
}

}  // namespace

void write_header(std::string& out, std::uint64_t batch, std::uint64_t warmups, std::uint64_t trials,
                         std::int64_t timer_overhead_median_ns) {
    out.append(R"({"event":"header","schema":"zkt.syn06-verifier-raw/2","batch":)");
    append_unsigned(out, batch);
    out.append(R"(,"warmups":)");
    append_unsigned(out, warmups);
    out.append(R"(,"trials_per_fixture":)");
    append_unsigned(out, trials);
    out.append(R"(,"timer_overhead_median_ns":)");
    append_signed(out, timer_overhead_median_ns);
    out.append("}\n");
}

void append_residual_array(std::string& out, const std::vector<verification::Residual>& residuals) {
    out.push_back('[');
    bool first = true;
    for (const auto& residual : residuals) {
        if (!first) out.push_back(',');
        first = false;
        out.append(R"({"field":)");
        append_json_string(out, residual.field);
        out.append(R"(,"violation":)");
        append_json_number(out, residual.violation);
        out.append(R"(,"scale":)");
        append_json_number(out, residual.scale);
        out.append(R"(,"tolerance":)");
        append_json_number(out, residual.tolerance);
        out.append(R"(,"satisfied":)");
        out.append(residual.satisfied ? "true" : "false");
        out.push_back('}');
    }
    out.push_back(']');
}

void write_trial_record(std::string& out, const TrialRecord& trial,
                        const verification::TrajectoryVerification& last_result) {
    // The record is built whole before it is written, so an unknown status that
    // throws here leaves no partial line on standard output.
    out.append(R"({"event":"trial","fixture":")");
    out.append(trial.fixture);
    out.append(R"(","round":)");
    append_unsigned(out, trial.round);
    out.append(R"(,"warmup":)");
    out.append(trial.warmup ? "true" : "false");
    out.append(R"(,"batch":)");
    append_unsigned(out, trial.batch);
    out.append(R"(,"attempted_calls":)");
    append_unsigned(out, trial.attempted_calls);
    out.append(R"(,"checked_calls":)");
    append_unsigned(out, trial.checked_calls);
    out.append(R"(,"failures":)");
    append_unsigned(out, trial.failures);
    out.append(R"(,"elapsed_ns":)");
    append_signed(out, trial.elapsed_ns);
    append_status(out, R"(,"bindings":)", last_result.bindings);
    append_status(out, R"(,"feasibility":)", last_result.feasibility);
    append_status(out, R"(,"objective":)", last_result.objective);
    append_status(out, R"(,"optimality":)", last_result.optimality);
    append_status(out, R"(,"completeness":)", last_result.completeness);
    append_status(out, R"(,"validated":)", last_result.validated);
    out.append(R"(,"recomputed_objective":)");
    append_default_double(out, last_result.recomputed_objective.value_or(0.0));
    out.append(R"(,"residual_count":)");
    append_unsigned(out, last_result.residuals.size());
    out.append(R"(,"residuals":)");
    append_residual_array(out, last_result.residuals);
    out.append(R"(,"observation_token":)");
    append_unsigned(out, trial.observation_token);
    out.append("}\n");
}

void write_mismatch_record(std::string& out, std::string_view fixture, std::uint64_t round, std::uint64_t iteration,
                           const std::vector<verification::Residual>& residuals) {
    append_call_prefix(out, fixture, round, iteration);
    out.append(R"(,"reason":"literal oracle mismatch","residuals":)");
    append_residual_array(out, residuals);
    out.append("}\n");
}

void write_call_error_record(std::string& out, std::string_view fixture, std::uint64_t round,
                             std::uint64_t iteration, std::string_view message) {
    append_call_prefix(out, fixture, round, iteration);
    out.append(R"(,"reason":)");
    append_json_string(out, message);
    out.append("}\n");
}

}  // namespace zkt::driver
