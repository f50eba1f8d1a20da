#pragma once

#include <cstdint>

namespace zkt {

// The strength of evidence asked for: numerical (floating-point residuals within tolerances)
// or validated (rigorous; requested, it is refused as unsupported where it is not implemented).
enum class Assurance : std::int32_t {
    numerical = 0,
    validated = 1,
};

}  // namespace zkt
