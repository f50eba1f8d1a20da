#pragma once

#include <zkt/numeric/result.hpp>
#include <zkt/sets/metadata.hpp>
#include <zkt/sets/representation.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt {

// Anything a SetHandle can carry. Only zkt::sets::detail::Storage is native set data; any other
// payload type is foreign to the library.
class SetPayload {
public:
    virtual ~SetPayload() = default;

protected:
    SetPayload() = default;
    SetPayload(const SetPayload&) = default;
    SetPayload& operator=(const SetPayload&) = default;
};

}  // namespace zkt

namespace zkt::sets {

// Header fields of stored set data.
struct SetHeader {
    std::string id;
    std::uint64_t ambient_dimension = 0;
    std::string representation_name;  // "zkt.polyhedron.h", "zkt.polyhedron.v", ...
    std::int32_t revision_major = 1;
    std::int32_t revision_minor = 1;
    std::int32_t representation_version = 0;
    std::vector<std::string> labels;

    friend bool operator==(const SetHeader&, const SetHeader&) = default;
};

// An affine-dimension claim as stored, with one further word that is always 0.
struct StoredAffineDimensionClaim {
    AffineDimensionClaim claim;
    std::uint64_t reserved = 0;

    friend bool operator==(const StoredAffineDimensionClaim&, const StoredAffineDimensionClaim&) = default;
};

// An optional claim kept out of line, read as std::optional is (has_value, a test, * and ->):
// most sets have none, and a problem may hold a set for every stage. Set once, never changed.
class StoredClaim {
public:
    StoredClaim() = default;
    explicit StoredClaim(const std::optional<StoredAffineDimensionClaim>& claim)
        : claim_(claim ? std::make_unique<const StoredAffineDimensionClaim>(*claim) : nullptr) {}

    bool has_value() const noexcept { return claim_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // Require has_value().
    const StoredAffineDimensionClaim& operator*() const noexcept { return *claim_; }
    const StoredAffineDimensionClaim* operator->() const noexcept { return claim_.get(); }

private:
    std::unique_ptr<const StoredAffineDimensionClaim> claim_;
};

// Representation names and versions of the stored kinds. Every kind is at revision 1.1.
inline constexpr std::string_view h_polyhedron_name = "zkt.polyhedron.h";
inline constexpr std::string_view vertex_hull_name = "zkt.polyhedron.v";
inline constexpr std::string_view empty_set_name = "zkt.set.empty";
inline constexpr std::string_view whole_space_name = "zkt.set.whole_space";
inline constexpr std::string_view single_point_name = "zkt.set.point";
inline constexpr std::int32_t set_revision_major = 1;
inline constexpr std::int32_t set_revision_minor = 1;
inline constexpr std::int32_t native_representation_version = 0;  // every kind, for now

namespace detail {
struct Storage;
}  // namespace detail

// Shared pointer to native set data, as the factories return it.
using StoragePtr = std::shared_ptr<const detail::Storage>;

// The factories (factories.hpp documents them).
Result<StoragePtr> make_h_polyhedron(const SetMetadata& metadata, const HPolyhedronData& data,
                                     const std::optional<AffineDimensionClaim>& claim);
Result<StoragePtr> make_vertex_hull(const SetMetadata& metadata, const VertexHullData& data,
                                    const std::optional<AffineDimensionClaim>& claim);
Result<StoragePtr> make_empty_set(const SetMetadata& metadata, const std::optional<AffineDimensionClaim>& claim);
Result<StoragePtr> make_whole_space(const SetMetadata& metadata, const std::optional<AffineDimensionClaim>& claim);
Result<StoragePtr> make_single_point(const SetMetadata& metadata, const numeric::VectorHandle& point,
                                     const std::optional<AffineDimensionClaim>& claim);

namespace detail {

// Proof that set data has passed a factory's checks: only the factories can make one, so no
// one else can make native set data.
class StorageKey {
    StorageKey() = default;
    friend Result<StoragePtr> sets::make_h_polyhedron(const SetMetadata&, const HPolyhedronData&,
                                                      const std::optional<AffineDimensionClaim>&);
    friend Result<StoragePtr> sets::make_vertex_hull(const SetMetadata&, const VertexHullData&,
                                                     const std::optional<AffineDimensionClaim>&);
    friend Result<StoragePtr> sets::make_empty_set(const SetMetadata&, const std::optional<AffineDimensionClaim>&);
    friend Result<StoragePtr> sets::make_whole_space(const SetMetadata&, const std::optional<AffineDimensionClaim>&);
    friend Result<StoragePtr> sets::make_single_point(const SetMetadata&, const numeric::VectorHandle&,
                                                      const std::optional<AffineDimensionClaim>&);
};

// Native set data: complete at creation, immutable, made only by the factories with
// std::make_shared<const Storage> (never copied, so never altered after its checks). Members
// are public for allocation-free reads; read `representation` by const reference on hot paths.
struct Storage final : SetPayload {
    Storage(SetHeader header, const std::optional<StoredAffineDimensionClaim>& affine_dimension,
            SetRepresentation representation, StorageKey)
        : header(std::move(header)), affine_dimension(affine_dimension), representation(std::move(representation)) {}
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    SetHeader header;
    StoredClaim affine_dimension;
    SetRepresentation representation;
};

}  // namespace detail

// The header fields, sharing ownership with the storage. Requires a non-null storage; never
// throws.
std::shared_ptr<const SetHeader> metadata(const StoragePtr& storage);

// A copy of the representation; the copy shares the matrix and vector handles. Hot paths read
// storage.representation by reference instead. Never throws.
SetRepresentation representation(const detail::Storage& storage);

}  // namespace zkt::sets
