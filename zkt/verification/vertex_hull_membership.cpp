#include <zkt/verification/vertex_hull_membership.hpp>

#include <zkt/verification/membership.hpp>

namespace zkt::verification {

// Membership programs are not yet sent to the runner: until they are, a nonempty hull stays
// unestablished exactly as it does without a provider.
void check_vertex_hull_membership(VerificationContext& context, const numeric::MatrixHandle& /*vertices*/,
                                  const numeric::MatrixHandle& /*rays*/, std::span<const double> /*point*/,
                                  std::string_view path) {
    context.check_stop();
    context.mark_unsupported(path, hull_needs_provider_message);
}

}  // namespace zkt::verification
