#pragma once

// CLP addresses rows, columns and matrix elements with 32-bit indices; a program
// beyond them is refused before it reaches the solver.

#include <zkt/lp/linear_program.hpp>
#include <zkt/numeric/diagnostic.hpp>

#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

namespace zkt::clp::detail {

inline constexpr std::string_view size_field = "clp.size";
inline constexpr std::string_view size_message = "program exceeds the 32-bit index range of clp";

// CLP keeps rows and columns together in one int-indexed range, and matrix
// elements in CoinBigIndex, which is int in the Debian build.
inline bool fits_clp(const LinearProgram& program) noexcept {
    constexpr auto int_max = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    const std::uint64_t n = program.variable_count();
    const std::uint64_t m = program.row_count();
    if (n > int_max || m > int_max || n + m > int_max) return false;
    const numeric::MatrixView view = program.matrix().view();
    const auto* csr = std::get_if<numeric::CsrView>(&view);
    return csr != nullptr && csr->values.size() <= int_max;
}

}  // namespace zkt::clp::detail
