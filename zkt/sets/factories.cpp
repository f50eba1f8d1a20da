#include <zkt/sets/factories.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace zkt::sets {

namespace {

bool has_columns(const numeric::MatrixHandle& matrix, std::uint64_t columns) noexcept {
    return matrix && matrix.cols() == columns;
}

bool has_entries(const numeric::VectorHandle& vector, std::uint64_t entries) noexcept {
    return vector && vector.size() == entries;
}

Result<std::monostate> check_affine_dimension(const SetMetadata& metadata,
                                              const std::optional<AffineDimensionClaim>& claim) {
    if (claim && claim->kind == asserted_affine_dimension && metadata.ambient_dimension < claim->affine_dimension) {
        return invalid_argument("sets.affine_dimension", "Affine dimension cannot exceed ambient dimension.");
    }
    return std::monostate{};
}

// The last step of every factory, once all checks have passed.
StoragePtr build(const SetMetadata& metadata, std::string_view name, const std::optional<AffineDimensionClaim>& claim,
                 SetRepresentation representation, detail::StorageKey key) {
    SetHeader header{metadata.id,        metadata.ambient_dimension,    std::string(name),
                     set_revision_major, set_revision_minor,            native_representation_version,
                     metadata.labels};
    std::optional<StoredAffineDimensionClaim> stored;
    if (claim) stored = StoredAffineDimensionClaim{*claim, 0};
    return std::make_shared<const detail::Storage>(std::move(header), stored, std::move(representation), key);
}

// Runs the checks common to every factory around the representation's own shape check.
template <class ShapeOk>
Result<StoragePtr> make_set(const SetMetadata& metadata, const std::optional<AffineDimensionClaim>& claim,
                            std::string_view name, ShapeOk shape_ok, const char* shape_field,
                            const char* shape_message, SetRepresentation representation, detail::StorageKey key) {
    if (auto checked = check_metadata(metadata); checked.index() == 1) return std::get<1>(std::move(checked));
    if (!shape_ok()) return invalid_argument(shape_field, shape_message);
    if (auto checked = check_affine_dimension(metadata, claim); checked.index() == 1) {
        return std::get<1>(std::move(checked));
    }
    return build(metadata, name, claim, std::move(representation), key);
}

}  // namespace

Result<StoragePtr> make_h_polyhedron(const SetMetadata& metadata, const HPolyhedronData& data,
                                     const std::optional<AffineDimensionClaim>& claim) {
    const std::uint64_t n = metadata.ambient_dimension;
    const auto shape_ok = [&] {
        return has_columns(data.H, n) && has_columns(data.A, n) && has_entries(data.h, data.H.rows()) &&
               has_entries(data.b, data.A.rows());
    };
    return make_set(metadata, claim, h_polyhedron_name, shape_ok, "sets.h.shape",
                    "H matrices require ambient columns and one scalar per constraint row.", data, detail::StorageKey{});
}

Result<StoragePtr> make_vertex_hull(const SetMetadata& metadata, const VertexHullData& data,
                                    const std::optional<AffineDimensionClaim>& claim) {
    const std::uint64_t n = metadata.ambient_dimension;
    const auto shape_ok = [&] { return has_columns(data.V, n) && has_columns(data.R, n); };
    return make_set(metadata, claim, vertex_hull_name, shape_ok, "sets.v.shape",
                    "Vertex and ray matrices require ambient columns.", data, detail::StorageKey{});
}

Result<StoragePtr> make_empty_set(const SetMetadata& metadata, const std::optional<AffineDimensionClaim>& claim) {
    return make_set(metadata, claim, empty_set_name, [] { return true; }, "", "", EmptySetData{},
                    detail::StorageKey{});
}

Result<StoragePtr> make_whole_space(const SetMetadata& metadata, const std::optional<AffineDimensionClaim>& claim) {
    return make_set(metadata, claim, whole_space_name, [] { return true; }, "", "", WholeSpaceData{},
                    detail::StorageKey{});
}

Result<StoragePtr> make_single_point(const SetMetadata& metadata, const numeric::VectorHandle& point,
                                     const std::optional<AffineDimensionClaim>& claim) {
    const auto shape_ok = [&] { return has_entries(point, metadata.ambient_dimension); };
    return make_set(metadata, claim, single_point_name, shape_ok, "sets.point.shape",
                    "A single point requires one coordinate per ambient dimension.", SinglePointData{point},
                    detail::StorageKey{});
}

}  // namespace zkt::sets
