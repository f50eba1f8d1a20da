#include <zkt/verification/detail/context.hpp>

#include <cstddef>
#include <utility>

namespace zkt::verification {

std::string element_name(std::string_view base, std::uint64_t index) {
    return indexed_path(base, index);
}

void VerificationContext::stop(StopReason code, std::string_view message) {
    result_.stop_reason = code;
    add_diagnostic(DiagnosticCode::unsupported, stop_field, message);
    throw Stopped{};
}

void VerificationContext::refuse_residual(double violation, double scale) {
    const double s = require_finite(scale);
    require_finite(product(options_.relative_tolerance, s) + options_.absolute_tolerance);
    require_finite(violation);
    // Unreachable: the caller found a failing guard.
    stop(StopReason::arithmetic, nonfinite_message);
}

void VerificationContext::add_diagnostic(DiagnosticCode code, std::string_view field, std::string_view message) {
    DiagnosticList& list = result_.diagnostics;
    Diagnostic& added = diagnostic_count_ < list.size() ? list[diagnostic_count_] : list.emplace_back();
    added.code = code;
    copy_text(added.field, field);
    copy_text(added.message, message);
    ++diagnostic_count_;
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
    for (std::uint64_t j = 0; j < count; ++j) {
        double coefficient = 0.0;
        if (k < end && csr.indices[k] == j) {
            coefficient = csr.values[k];
            ++k;
        }
        accumulate_term(sum, total, coefficient, x[j]);
    }
}

}  // namespace zkt::verification
