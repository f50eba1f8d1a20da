#include <zkt/verification/detail/context.hpp>

#include <cstddef>
#include <utility>

namespace zkt::verification {

std::string element_name(std::string_view base, std::uint64_t index) {
    return indexed_path(base, index);
}

void VerificationContext::stop(StopReason code, std::string_view message) {
    result_.stop_reason = code;
    result_.diagnostics.push_back(
        Diagnostic{DiagnosticCode::unsupported, std::string(stop_field), std::string(message)});
    throw Stopped{};
}

void VerificationContext::add_diagnostic(DiagnosticCode code, std::string_view field, std::string_view message) {
    result_.diagnostics.push_back(Diagnostic{code, std::string(field), std::string(message)});
}

void VerificationContext::mark_unsupported(std::string_view field, std::string_view message) {
    unsupported_seen_ = true;
    add_diagnostic(DiagnosticCode::unsupported, field, message);
}

void VerificationContext::accumulate_sparse_row(double& sum, double& total, const numeric::detail::CsrData& csr,
                                                std::uint64_t row, std::span<const double> x) {
    const std::uint64_t count = std::min<std::uint64_t>(x.size(), csr.cols);
    std::uint64_t k = csr.offsets[row];
    const std::uint64_t end = csr.offsets[row + 1];
    const bool may_stop = stop_possible();
    for (std::uint64_t j = 0; j < count; ++j) {
        double coefficient = 0.0;
        if (k < end && csr.indices[k] == j) {
            coefficient = csr.values[k];
            ++k;
        }
        if (may_stop) {
            check_stop();
        }
        add_term(sum, total, coefficient, x[j]);
    }
}

}  // namespace zkt::verification
