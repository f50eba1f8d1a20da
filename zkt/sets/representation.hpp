#pragma once

#include <zkt/numeric/matrix.hpp>
#include <zkt/numeric/vector.hpp>

#include <cstdint>
#include <variant>

namespace zkt::sets {

// { x : H x <= h componentwise, A x = b }. Either matrix may have no rows.
struct HPolyhedronData {
    numeric::MatrixHandle H;  // inequality rows
    numeric::VectorHandle h;  // one right-hand side per row of H
    numeric::MatrixHandle A;  // equality rows
    numeric::VectorHandle b;  // one right-hand side per row of A
};

// Convex hull of the rows of V plus the cone of the rows of R. In stored sets both matrices have
// exactly ambient_dimension columns; either may have no rows (no rows in V: the hull is empty).
struct VertexHullData {
    numeric::MatrixHandle V;  // vertices, one per row
    numeric::MatrixHandle R;  // rays, one per row
};

// No point belongs.
struct EmptySetData {};

// Every point of the ambient space belongs.
struct WholeSpaceData {};

// Exactly one point belongs; in stored sets it has ambient_dimension (finite) coordinates.
struct SinglePointData {
    numeric::VectorHandle point;
};

// The kind byte of a representation: the index of its alternative in SetRepresentation.
enum class RepresentationKind : std::uint8_t {
    h_polyhedron = 0,
    vertex_hull = 1,
    empty_set = 2,
    whole_space = 3,
    single_point = 4,
};

// Tagged union; the alternative's index is the representation kind.
using SetRepresentation = std::variant<HPolyhedronData, VertexHullData, EmptySetData, WholeSpaceData, SinglePointData>;

// The kind of a representation.
constexpr RepresentationKind kind(const SetRepresentation& representation) noexcept {
    return static_cast<RepresentationKind>(representation.index());
}

// The kind as the byte the canonical encoding writes.
constexpr std::uint8_t kind_byte(const SetRepresentation& representation) noexcept {
    return static_cast<std::uint8_t>(representation.index());
}

}  // namespace zkt::sets
