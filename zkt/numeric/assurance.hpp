#pragma once

#include <cstdint>

namespace zkt {

enum class Assurance : std::int32_t {
    numerical = 0,
    validated = 1,
};

}  // namespace zkt
