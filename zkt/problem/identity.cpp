#include <zkt/problem/detail/encoder.hpp>
#include <zkt/problem/detail/hash_stream.hpp>
#include <zkt/problem/identity.hpp>

namespace zkt::problem {

namespace detail {

template bool encode_problem<HashStream>(HashStream&, const ProblemDeclaration&, std::span<const ContentBinding>);
template bool encode_domain<HashStream>(HashStream&, const Domain&);
template bool encode_and_copy<HashStream>(HashStream&, const ProblemDeclaration&, std::span<const ContentBinding>,
                                          ProblemDeclaration&, SystemModel&, numeric::detail::FiniteRuns&);
template bool encode_in_place<HashStream>(HashStream&, const ProblemDeclaration&, std::span<const ContentBinding>,
                                          numeric::detail::FiniteRuns&);

}  // namespace detail

Result<Sha256Digest> problem_digest(const ProblemDeclaration& declaration,
                                    std::span<const ContentBinding> sorted_bindings) {
    HashStream stream;
    // A stop leaves its diagnostic in the stream, and finish() returns it.
    detail::encode_problem(stream, declaration, sorted_bindings);
    return stream.finish();
}

std::string identity_text(const Sha256Digest& digest) {
    std::string text;
    text.reserve(problem_identity_length);
    text.append(problem_identity_prefix);
    append_hex(text, digest);
    return text;
}

}  // namespace zkt::problem
