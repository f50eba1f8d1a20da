#pragma once

// The feasibility program that asks whether a point lies in a vertex hull: weights
// w >= 0 over the k vertices and r rays (vertex weights first), one row per coordinate
// reproducing the point and one row summing the vertex weights to 1. Its identity text
// names the stage, the sizes, the point and every coefficient, so equal questions get
// equal identities and any difference gives another.

#include <zkt/lp/linear_program.hpp>
#include <zkt/numeric/matrix.hpp>
#include <zkt/verification/detail/context.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zkt::verification::detail {

inline constexpr std::string_view membership_identity_prefix = "zkt.trajectory.membership.v1:";

// The sizes of one membership program: k vertices, r rays, e coordinates.
struct HullShape {
    std::uint64_t k = 0;
    std::uint64_t r = 0;
    std::uint64_t e = 0;

    std::uint64_t variables() const noexcept { return k + r; }  // n
    std::uint64_t rows() const noexcept { return e + 1; }       // m
};

// Coefficient a_ij of the program: for a coordinate row i < e, V[j][i] for a vertex
// weight (j < k) and R[j - k][i] for a ray weight; for the weight-sum row i == e, 1 for a
// vertex weight and 0 for a ray weight.
inline double membership_coefficient(const numeric::MatrixHandle& vertices, const numeric::MatrixHandle& rays,
                                     const HullShape& shape, std::uint64_t i, std::uint64_t j) noexcept {
    if (i == shape.e) return j < shape.k ? 1.0 : 0.0;
    return j < shape.k ? vertices.at(j, i) : rays.at(j - shape.k, i);
}

// Appends the 64-bit IEEE-754 pattern of `value` as 16 lowercase hexadecimal digits,
// most significant first.
void append_bit_pattern(std::string& text, double value);

// The membership program for `point` (whose length is shape.e) with its identity, built
// row by row with a stop test before each row. The caller has checked the sizes; stops
// with "membership query storage dimensions overflow" when the identity text itself
// would not fit in a string.
lp::LinearProgramDeclaration membership_program(VerificationContext& context, const numeric::MatrixHandle& vertices,
                                                const numeric::MatrixHandle& rays, const HullShape& shape,
                                                std::span<const double> point, std::string_view path);

}  // namespace zkt::verification::detail
