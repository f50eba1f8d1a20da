#include <zkt/registry/workspace.hpp>

#include <limits>
#include <stdexcept>

namespace zkt {

void LPWorkspace::attempt(registry::LPQueryResult& result, const LinearProgram& program,
                          const VerificationOptions& options) {
    current_attempt_.reset();
    if (attempt_count_ == std::numeric_limits<std::uint64_t>::max()) {
        throw std::overflow_error("LP attempt sequence exhausted");
    }
    ++attempt_count_;
    const std::uint64_t sequence = attempt_count_;
    current_attempt_.emplace(registry::LPAttempt{program, token_, sequence, registry::LPAttemptState::running});

    // The record is looked up again after `run`: a run that starts another
    // attempt on this workspace replaces it, and a stale reference must not be
    // written through.
    const auto finish = [this, sequence](registry::LPAttemptState state) noexcept {
        if (current_attempt_ && current_attempt_->sequence == sequence) current_attempt_->state = state;
    };
    try {
        run(result, program, options);
    } catch (...) {
        finish(registry::LPAttemptState::threw);
        throw;
    }
    finish(result.index() == 1 ? registry::LPAttemptState::rejected : registry::LPAttemptState::answered);
}

}  // namespace zkt
