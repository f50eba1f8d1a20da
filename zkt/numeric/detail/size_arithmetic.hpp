#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

namespace zkt::numeric {

inline constexpr std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max();

// a * b, or nothing when the product does not fit in 64 unsigned bits.
constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
    if (b != 0 && a > max_size / b) return std::nullopt;
    return a * b;
}

// a + b, or nothing when the sum does not fit in 64 unsigned bits.
constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) noexcept {
    if (a > max_size - b) return std::nullopt;
    return a + b;
}

// Greatest common divisor by Stein's binary method; gcd(0, b) = b.
constexpr std::uint64_t binary_gcd(std::uint64_t a, std::uint64_t b) noexcept {
    if (a == 0) return b;
    if (b == 0) return a;
    const int shift = std::countr_zero(a | b);
    a >>= std::countr_zero(a);
    while (b != 0) {
        b >>= std::countr_zero(b);
        if (a > b) {
            const std::uint64_t t = a;
            a = b;
            b = t;
        }
        b -= a;
    }
    return a << shift;
}

}  // namespace zkt::numeric
