#pragma once

#include <zkt/numeric/diagnostic.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace zkt {

// The input was valid but floating-point evaluation gave no representable answer. `code` is
// always 2; `message` says which computation failed.
struct ArithmeticFailure {
    std::int32_t code = 2;
    std::string message;

    friend bool operator==(const ArithmeticFailure&, const ArithmeticFailure&) = default;
};

// What a validating operation returns: alternative 0 the value, alternative 1 the first
// failure found. Read it with std::get_if or holds_value; std::get of the wrong alternative
// throws std::bad_variant_access.
template <class T>
using Result = std::variant<T, Diagnostic>;

// Alternative 0 the value, 1 a diagnostic, 2 an arithmetic failure.
template <class T>
using ArithmeticResult = std::variant<T, Diagnostic, ArithmeticFailure>;

// True when a Result or ArithmeticResult holds its value (alternative 0).
template <class V>
constexpr bool holds_value(const V& result) noexcept {
    return result.index() == 0;
}

}  // namespace zkt
