#pragma once

// The canonical encoding of a problem, written into a byte writer. Production streams it into
// a HashStream (see identity.hpp); a ByteRecorder keeps the bytes for examination.

#include <zkt/numeric/result.hpp>
#include <zkt/problem/byte_recorder.hpp>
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
// diagnostic. Writer is HashStream or ByteRecorder.
template <class Writer>
bool encode_problem(Writer& writer, const ProblemDeclaration& declaration,
                    std::span<const ContentBinding> sorted_bindings);

// Writes one domain as the encoding does inside a problem.
template <class Writer>
bool encode_domain(Writer& writer, const Domain& domain);

extern template bool encode_problem<HashStream>(HashStream&, const ProblemDeclaration&,
                                                std::span<const ContentBinding>);
extern template bool encode_problem<ByteRecorder>(ByteRecorder&, const ProblemDeclaration&,
                                                  std::span<const ContentBinding>);
extern template bool encode_domain<HashStream>(HashStream&, const Domain&);
extern template bool encode_domain<ByteRecorder>(ByteRecorder&, const Domain&);

// The whole encoding as bytes, for examining small problems.
Result<std::vector<std::uint8_t>> canonical_encoding(const ProblemDeclaration& declaration,
                                                     std::span<const ContentBinding> sorted_bindings);

}  // namespace zkt::problem::detail
