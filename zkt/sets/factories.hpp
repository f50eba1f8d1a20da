#pragma once

#include <zkt/numeric/result.hpp>
#include <zkt/sets/metadata.hpp>
#include <zkt/sets/representation.hpp>
#include <zkt/sets/storage.hpp>

#include <optional>

namespace zkt::sets {

// Every factory checks, in order: check_metadata (its diagnostic unchanged), the
// representation's shape, then a kind-1 affine-dimension claim against the ambient dimension
// ("sets.affine_dimension"). It then stores a copy of the metadata and the claim and shares,
// never copies, the coefficient handles. All failures are invalid_argument; nothing throws for
// bad input (only std::bad_alloc). A missing (null) matrix or vector handle fails the shape check.

// Affine dimension: "Affine dimension cannot exceed ambient dimension."

// H-polyhedron, "zkt.polyhedron.h". Shape ("sets.h.shape"): H and A have ambient_dimension
// columns, h one entry per row of H, b one entry per row of A:
// "H matrices require ambient columns and one scalar per constraint row."
Result<StoragePtr> make_h_polyhedron(const SetMetadata& metadata, const HPolyhedronData& data,
                                     const std::optional<AffineDimensionClaim>& claim = std::nullopt);

// Vertex hull, "zkt.polyhedron.v". Shape ("sets.v.shape"): V and R both have exactly
// ambient_dimension columns; any number of rows, including none:
// "Vertex and ray matrices require ambient columns."
Result<StoragePtr> make_vertex_hull(const SetMetadata& metadata, const VertexHullData& data,
                                    const std::optional<AffineDimensionClaim>& claim = std::nullopt);

// Empty set, "zkt.set.empty". No shape to check.
Result<StoragePtr> make_empty_set(const SetMetadata& metadata,
                                  const std::optional<AffineDimensionClaim>& claim = std::nullopt);

// Whole space, "zkt.set.whole_space". No shape to check.
Result<StoragePtr> make_whole_space(const SetMetadata& metadata,
                                    const std::optional<AffineDimensionClaim>& claim = std::nullopt);

// Single point, "zkt.set.point". Shape ("sets.point.shape"): exactly ambient_dimension
// coordinates (a VectorHandle's values are finite already):
// "A single point requires one coordinate per ambient dimension."
Result<StoragePtr> make_single_point(const SetMetadata& metadata, const numeric::VectorHandle& point,
                                     const std::optional<AffineDimensionClaim>& claim = std::nullopt);

}  // namespace zkt::sets
