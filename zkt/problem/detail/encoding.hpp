#pragma once

// The canonical encoding of a problem, written into a byte writer. Production streams it into
// a HashStream (see identity.hpp); encoder.hpp holds the body for other writers.

#include <zkt/numeric/detail/finite_runs.hpp>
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

// Writes the canonical encoding as encode_problem does and, in the same pass, copies the
// declaration into `copy` and its model into `model_copy` (both freshly made), reading each
// run of numbers once for both. The caller sets the copy's `identity` and `model`. Long runs
// of doubles in the copies whose values are all finite are added to `tested` (not sealed).
// Returns false when the encoding stopped; the writer then holds the diagnostic and the copies
// are unfinished.
template <class Writer>
bool encode_and_copy(Writer& writer, const ProblemDeclaration& declaration,
                     std::span<const ContentBinding> sorted_bindings, ProblemDeclaration& copy,
                     SystemModel& model_copy, numeric::detail::FiniteRuns& tested);

// Writes the canonical encoding as encode_problem does and, in the same pass, adds to `tested`
// (not sealed) the long runs of doubles of the declaration and its model found all finite, for a
// caller that takes the declaration over and keeps them. Returns false when the encoding stopped;
// the writer then holds the diagnostic.
template <class Writer>
bool encode_in_place(Writer& writer, const ProblemDeclaration& declaration,
                     std::span<const ContentBinding> sorted_bindings, numeric::detail::FiniteRuns& tested);

// Writes one domain as the encoding does inside a problem.
template <class Writer>
bool encode_domain(Writer& writer, const Domain& domain);

extern template bool encode_problem<HashStream>(HashStream&, const ProblemDeclaration&,
                                                std::span<const ContentBinding>);
extern template bool encode_domain<HashStream>(HashStream&, const Domain&);
extern template bool encode_and_copy<HashStream>(HashStream&, const ProblemDeclaration&,
                                                 std::span<const ContentBinding>, ProblemDeclaration&, SystemModel&,
                                                 numeric::detail::FiniteRuns&);
extern template bool encode_in_place<HashStream>(HashStream&, const ProblemDeclaration&,
                                                 std::span<const ContentBinding>, numeric::detail::FiniteRuns&);

}  // namespace zkt::problem::detail
