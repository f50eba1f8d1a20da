#pragma once

// Writes shared by both formats.

#include <zkt/formats/detail/json_writer.hpp>
#include <zkt/numeric/lp_support.hpp>

namespace zkt::formats::detail {

// {"unestablished": {}} | {"numerical": {...}} | {"symbolic_provenance": {...}} |
// {"unchecked_certificate": {...}}
void write_support(JsonWriter& writer, const LPSupport& support);

}  // namespace zkt::formats::detail
