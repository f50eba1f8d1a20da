#pragma once

// Binding of a candidate's identity and claims to the resolved problem: every claim must
// name this problem and carry well-formed numerical evidence. No claim is evaluated.

#include <zkt/numeric/lp_support.hpp>
#include <zkt/verification/detail/context.hpp>

#include <string_view>

namespace zkt::verification {

// Runs every binding check, reporting all defects in order with code subject_mismatch, and
// sets the result's `bindings` to numerical_pass when none was found, else invalid_input.
// Needs the context's resolved problem. Never stops the verification.
void check_bindings(VerificationContext& context);

// False, with the diagnostic "problem identity differs from original resolved data" at
// `field`, when `text` differs from the result's problem identity.
bool check_identity(VerificationContext& context, std::string_view text, std::string_view field);

// False, with the diagnostic "malformed numerical evidence" at `field`, when a numerical
// support has a nonfinite or negative measure or an empty label. Other supports pass.
bool check_support(VerificationContext& context, const LPSupport& support, std::string_view field);

}  // namespace zkt::verification
