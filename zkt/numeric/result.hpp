#pragma once

#include <zkt/numeric/diagnostic.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace zkt {

// The input was valid but floating-point evaluation gave no representable answer.
struct ArithmeticFailure {
    std::int32_t code = 2;
    std::string message;

    friend bool operator==(const ArithmeticFailure&, const ArithmeticFailure&) = default;
};

// Alternative 0 the value, alternative 1 the one diagnostic.
template <class T>
using Result = std::variant<T, Diagnostic>;

// Alternative 0 the value, 1 a diagnostic, 2 an arithmetic failure.
template <class T>
using ArithmeticResult = std::variant<T, Diagnostic, ArithmeticFailure>;

template <class V>
constexpr bool holds_value(const V& result) noexcept {
    return result.index() == 0;
}

}  // namespace zkt
