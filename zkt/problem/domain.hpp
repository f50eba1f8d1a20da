#pragma once

#include <zkt/numeric/result.hpp>
#include <zkt/sets/handle.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace zkt::problem {

// No point belongs (verification reports any point checked against it).
struct EmptyDomain {
    std::uint64_t dimension = 0;

    friend bool operator==(const EmptyDomain&, const EmptyDomain&) = default;
};

// Every point of the dimension belongs.
struct UnconstrainedDomain {
    std::uint64_t dimension = 0;

    friend bool operator==(const UnconstrainedDomain&, const UnconstrainedDomain&) = default;
};

// Exactly the one point belongs.
struct PointDomain {
    std::vector<double> coordinates;

    friend bool operator==(const PointDomain&, const PointDomain&) = default;
};

// The points of the set belong.
struct SetDomain {
    sets::SetHandle handle;

    friend bool operator==(const SetDomain&, const SetDomain&) = default;
};

// The admissible region of one stage's state, control or external input. The alternative's
// index is its tag in the canonical encoding: 0 empty, 1 unconstrained, 2 point, 3 set.
using Domain = std::variant<EmptyDomain, UnconstrainedDomain, PointDomain, SetDomain>;

// The tag of a domain's alternative.
enum class DomainTag : std::uint8_t {
    empty = 0,
    unconstrained = 1,
    point = 2,
    set = 3,
};

// The tag of a domain's alternative.
inline DomainTag tag_of(const Domain& domain) noexcept { return static_cast<DomainTag>(domain.index()); }

// Holds a domain against a port of dimension `dimension`; failures name `path` plus
// ".dimension" or ".point", and a set whose payload cannot be opened reports the payload's
// own code and message under `path` + "." + its field. Throws only std::bad_alloc.
Result<std::monostate> check_domain(const Domain& domain, std::uint64_t dimension, std::string_view path);

// The point part of check_domain: exactly `dimension` coordinates, all finite (failures under
// `path` + ".dimension" or ".point"). Throws only std::bad_alloc.
Result<std::monostate> check_point(std::span<const double> coordinates, std::uint64_t dimension,
                                   std::string_view path);

}  // namespace zkt::problem
