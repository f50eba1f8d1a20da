#pragma once

// The canonical encoding of a problem, written into a byte writer. Production streams it into
// a HashStream (see identity.hpp); encoder.hpp holds the body for other writers.

#include <zkt/numeric/result.hpp>
#include <zkt/problem/declaration.hpp>
#include <zkt/problem/domain.hpp>
#include <zkt/problem/detail/hash_stream.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zkt::problem::detail {

// Widest vector or matrix the encoding admits: 2^58 - 1 values.
inline constexpr std::uint64_t max_canonical_values = (std::uint64_t{1} << 58) - 1;
inline constexpr std::string_view vector_width_message = "canonical vector width overflow";
inline constexpr std::string_view matrix_width_message = "canonical matrix width overflow";

// Writes the canonical encoding of `declaration` and its bindings (in the order given, which
// the caller sorts by key). Returns false when the encoding stopped; the writer then holds the
// diagnostic. Writer has HashStream's interface.
template <class Writer>
bool encode_problem(Writer& writer, const ProblemDeclaration& declaration,
                    std::span<const ContentBinding> sorted_bindings);

// Writes one domain as the encoding does inside a problem.
template <class Writer>
bool encode_domain(Writer& writer, const Domain& domain);

extern template bool encode_problem<HashStream>(HashStream&, const ProblemDeclaration&,
                                                std::span<const ContentBinding>);
extern template bool encode_domain<HashStream>(HashStream&, const Domain&);

}  // namespace zkt::problem::detail
