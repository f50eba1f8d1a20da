#pragma once

#include <zkt/numeric/lp_support.hpp>
#include <zkt/numeric/result.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zkt::sets {

// Authored header of every set.
struct SetMetadata {
    std::string id;                   // nonempty
    std::uint64_t ambient_dimension = 0;
    std::vector<std::string> labels;  // empty, or one nonempty distinct label per coordinate

    friend bool operator==(const SetMetadata&, const SetMetadata&) = default;
};

// Optional authored property of a set. Kind 1 asserts `affine_dimension` as the set's affine
// dimension and is checked against the ambient dimension; other kinds are stored as given.
struct AffineDimensionClaim {
    std::uint64_t affine_dimension = 0;
    std::int32_t kind = 0;
    LPSupport support;

    friend bool operator==(const AffineDimensionClaim&, const AffineDimensionClaim&) = default;
};

// The claim kind that asserts the affine dimension (and is checked).
inline constexpr std::int32_t asserted_affine_dimension = 1;

// Checks, in order: id nonempty ("sets.id"), label count ("sets.labels"), each label nonempty and
// unlike every earlier one ("sets.labels"). All failures are invalid_argument; throws only
// std::bad_alloc.
Result<std::monostate> check_metadata(const SetMetadata& metadata);

}  // namespace zkt::sets
