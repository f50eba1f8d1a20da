#pragma once

// The five-valued verdict of a check and one named, toleranced measurement.

#include <cstdint>
#include <string>
#include <string_view>

namespace zkt::verification {

// The verdict of one aspect of a verification (bindings, feasibility, objective, ...).
enum class VerificationStatus : std::int32_t {
    not_checked = 0,     // the check did not run (stopped, or an earlier stage refused)
    numerical_pass = 1,  // every residual within tolerance in floating point
    violation = 2,       // a residual exceeds its tolerance, or a point lies in an empty domain
    invalid_input = 3,   // the candidate or the request is malformed for this problem
    unsupported = 4,     // the problem or request uses semantics the verifier does not handle
};

// "not_checked", "numerical_pass", "violation", "invalid_input" or "unsupported".
// Any other value is a programming error: std::logic_error "unknown verification status".
std::string_view to_text(VerificationStatus status);

// One scalar condition: how far it is missed, against which tolerance.
struct Residual {
    std::string field;       // e.g. "dynamics[1][0]"
    double violation = 0.0;  // nonnegative miss
    double scale = 0.0;      // nonnegative magnitude of the terms involved
    double tolerance = 0.0;  // absolute + relative * scale
    bool satisfied = false;  // tolerance >= violation

    friend bool operator==(const Residual&, const Residual&) = default;
};

}  // namespace zkt::verification
