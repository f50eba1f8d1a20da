#pragma once

#include <string>
#include <variant>

namespace zkt {

struct UnestablishedSupport {
    friend bool operator==(const UnestablishedSupport&, const UnestablishedSupport&) = default;
};

struct NumericalSupport {
    double first_measure = 0.0;
    double second_measure = 0.0;
    double third_measure = 0.0;
    std::string label;

    friend bool operator==(const NumericalSupport&, const NumericalSupport&) = default;
};

struct SymbolicProvenance {
    std::string source;
    std::string reference;

    friend bool operator==(const SymbolicProvenance&, const SymbolicProvenance&) = default;
};

struct UncheckedCertificate {
    std::string source;
    std::string reference;

    friend bool operator==(const UncheckedCertificate&, const UncheckedCertificate&) = default;
};

// What backs a claim; the tag is the alternative's index.
using LPSupport = std::variant<UnestablishedSupport, NumericalSupport, SymbolicProvenance, UncheckedCertificate>;

// Numerical: three finite nonnegative measures and a label; texts nonempty otherwise.
bool is_valid(const LPSupport& support) noexcept;

// Numerical or symbolic provenance.
bool is_supported(const LPSupport& support) noexcept;

}  // namespace zkt
