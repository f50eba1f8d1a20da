#pragma once

#include <cstdint>

namespace zkt::problem {

// How a set-valued initial condition or external input ranges over its domain. Intake
// accepts only the two declared quantifiers; 0 (and any other value) is rejected.
enum class Quantifier : std::int32_t {
    undeclared = 0,
    existential = 1,
    universal = 2,
};

}  // namespace zkt::problem
