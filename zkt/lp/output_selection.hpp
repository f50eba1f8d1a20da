#pragma once

#include <zkt/lp/linear_program.hpp>
#include <zkt/numeric/assurance.hpp>
#include <zkt/numeric/diagnostic.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zkt::lp {

// A kind of provider output. The optional codes are opaque and only compared for equality.
struct OutputDescriptor {
    std::string representation;  // compared byte for byte
    Assurance assurance = Assurance::numerical;
    std::optional<std::int32_t> relation;
    std::optional<std::int32_t> family;
    std::optional<std::int32_t> completeness;

    friend bool operator==(const OutputDescriptor&, const OutputDescriptor&) = default;
};

// What a caller wants from a provider.
struct OutputRequest {
    std::int32_t scalar = 0;  // buffer element type; 0 is binary64, the only one supported
    OutputDescriptor output;
    bool basis_diagnostics = false;

    friend bool operator==(const OutputRequest&, const OutputRequest&) = default;
};

// Alternative 0 the output the provider selects, alternative 1 why it refuses.
using CapabilityAnswer = std::variant<OutputDescriptor, DiagnosticList>;

// Supplied by a provider; may be empty.
using CapabilityCallback = std::function<CapabilityAnswer(const LinearProgram&, const OutputRequest&)>;

// Accepts the provider's selection only when it matches the request exactly. Empty list: accepted;
// otherwise one unsupported diagnostic for the first fault. Throws only std::bad_alloc.
DiagnosticList check_output_selection(const OutputDescriptor& selected, const OutputRequest& request,
                                      bool has_basis_factory);

// The list to report for a refusing capability callback: its own list, unchanged, when nonempty,
// otherwise one unsupported "capability" diagnostic, "capability callback rejected without
// diagnostics". Throws only std::bad_alloc.
DiagnosticList capability_refusal(DiagnosticList refused);

// The same, taking the refusing provider's identity first. The identity does not change the list;
// the caller pairs the two when it reports them.
template <class ProviderIdentity>
DiagnosticList capability_refusal(const ProviderIdentity& /*identity*/, DiagnosticList refused) {
    return capability_refusal(std::move(refused));
}

}  // namespace zkt::lp
