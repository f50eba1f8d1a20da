#include <zkt/verification/status.hpp>

#include <stdexcept>

namespace zkt::verification {

std::string_view to_text(VerificationStatus status) {
    switch (status) {
        case VerificationStatus::not_checked: return "not_checked";
        case VerificationStatus::numerical_pass: return "numerical_pass";
        case VerificationStatus::violation: return "violation";
        case VerificationStatus::invalid_input: return "invalid_input";
        case VerificationStatus::unsupported: return "unsupported";
    }
    throw std::logic_error("unknown verification status");
}

}  // namespace zkt::verification
