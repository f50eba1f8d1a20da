#pragma once

#include <string>
#include <variant>

namespace zkt {

// Nothing backs the claim.
struct UnestablishedSupport {
    friend bool operator==(const UnestablishedSupport&, const UnestablishedSupport&) = default;
};

// A floating-point computation backs the claim: three nonnegative measures of how well it
// holds (their meaning is the producer's) and a label naming the computation.
struct NumericalSupport {
    double first_measure = 0.0;
    double second_measure = 0.0;
    double third_measure = 0.0;
    std::string label;

    friend bool operator==(const NumericalSupport&, const NumericalSupport&) = default;
};

// An exact or symbolic derivation backs the claim: where it comes from and a reference.
struct SymbolicProvenance {
    std::string source;
    std::string reference;

    friend bool operator==(const SymbolicProvenance&, const SymbolicProvenance&) = default;
};

// A certificate nobody has checked: where it comes from and a reference.
struct UncheckedCertificate {
    std::string source;
    std::string reference;

    friend bool operator==(const UncheckedCertificate&, const UncheckedCertificate&) = default;
};

// What backs a claim; the tag is the alternative's index.
using LPSupport = std::variant<UnestablishedSupport, NumericalSupport, SymbolicProvenance, UncheckedCertificate>;

// Whether the support is well formed: numerical, three finite nonnegative measures and a
// nonempty label; provenance and certificates, nonempty texts; unestablished, always.
bool is_valid(const LPSupport& support) noexcept;

// True for numerical support and symbolic provenance, the kinds that back a claim.
bool is_supported(const LPSupport& support) noexcept;

}  // namespace zkt
