/*
 * Carries one linear program from the stop test through preparation and binding to a logged
 * provider answer. `run` is the one place that appends to `calls_`, and every path on which it
 * returns sets `result` and appends one record. No handler stands here, so an exception from
 * `prepare`, from binding or from the bound run passes straight out. `prepare` is static and
 * changes no runner state, so it can be called without a runner.
 */
#include <zkt/registry/query_runner.hpp>

#include <zkt/lp/outcome_claim.hpp>
#include <zkt/lp/output_selection.hpp>
#include <zkt/registry/bound_workspace.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zkt::registry {

namespace {

// Cancellation is tested first; the clock is read only when a deadline applies.
std::optional<LPStopKind> observed_stop(const VerificationOptions& options) noexcept {
    if (cancellation_requested(options)) return LPStopKind::cancellation;
    if (deadline_reached(options)) return LPStopKind::deadline;
    return std::nullopt;
}

// `run` calls this after ruling out `completed`, which would otherwise come out as `other`. A
// number outside the named values, such as 7 or -1, also lands in `default`.
LPStopKind provider_stop_kind(lp::LPTermination termination) noexcept {
    switch (termination) {
        case lp::LPTermination::cancelled:
            return LPStopKind::cancellation;
        case lp::LPTermination::deadline:
            return LPStopKind::deadline;
        default:
            return LPStopKind::other;
    }
}

}  // namespace

RegisteredLPQueryRunner::RegisteredLPQueryRunner(std::shared_ptr<const AdmittedLPProvider> provider)
    : provider_(std::move(provider)) {
    // Every run reads the provider: refuse a missing one here rather than at the first run.
    if (!provider_) throw std::invalid_argument("RegisteredLPQueryRunner requires a provider");
}

RegisteredLPQueryRunner::~RegisteredLPQueryRunner() = default;

PreparationResult RegisteredLPQueryRunner::prepare(const AdmittedLPProvider& provider, const LinearProgram& program) {
    if (!provider.capability) throw std::bad_function_call();

    lp::CapabilityAnswer answer = provider.capability(program, provider.request);
    if (answer.index() == 1) {
        // The callback may refuse with an empty list; `capability_refusal` is what keeps the
        // failure's diagnostics nonempty.
        return PreparationFailure{provider.identity,
                                  lp::capability_refusal(provider.identity, std::move(std::get<1>(answer)))};
    }

    // An empty list means the selection fits. The last argument lets a request for basis
    // diagnostics without a basis factory fail here as diagnostics, before `bind_workspace` would
    // throw for the same lack.
    DiagnosticList mismatch =
        lp::check_output_selection(std::get<0>(answer), provider.request, static_cast<bool>(provider.basis_factory));
    if (!mismatch.empty()) return PreparationFailure{provider.identity, std::move(mismatch)};

    return PreparedQuery{provider.key,
                         provider.method,
                         provider.capability,
                         provider.factory,
                         provider.basis_factory,
                         std::make_shared<const LinearProgram>(program),
                         provider.request,
                         provider.identity};
}

void RegisteredLPQueryRunner::run(LPQueryResult& result, const LinearProgram& program,
                                  const VerificationOptions& options) {
    if (const auto stop = observed_stop(options)) {
        // The flag picks the claim's termination: true gives `deadline`, false `cancelled`.
        result = lp::make_stop_claim(program, *stop == LPStopKind::deadline);
        calls_.emplace_back(
            StoppedBeforeRun{program.problem_id(), program.program_id(), provider_->identity, *stop});
        return;
    }

    PreparationResult preparation = prepare(*provider_, program);
    if (preparation.index() == 1) {
        auto& failure = std::get<1>(preparation);
        // The record copies the diagnostics before the next statement moves them into `result`; in
        // the other order the log would keep a moved-from list.
        calls_.emplace_back(
            NotPrepared{program.problem_id(), program.program_id(), failure.identity, failure.diagnostics});
        result = std::move(failure.diagnostics);
        return;
    }
    PreparedQuery& query = std::get<0>(preparation);

    // The capability callback ran since the first test and may have used up the time left, or a
    // cancellation may have arrived meanwhile.
    if (const auto stop = observed_stop(options)) {
        result = lp::make_stop_claim(program, *stop == LPStopKind::deadline);
        calls_.emplace_back(StoppedBeforeRun{program.problem_id(), program.program_id(), query.identity, *stop});
        return;
    }

    auto bound = bind_workspace(query.program, query.factory, query.basis_factory, query.request.basis_diagnostics);
    // The provider writes into a local, so if its run throws, this function has not yet touched
    // `result`.
    LPQueryResult answer;
    bound->run(answer, options);

    if (answer.index() == 1) {
        calls_.emplace_back(
            ProviderFailed{program.problem_id(), program.program_id(), query.identity, std::get<1>(answer)});
    } else {
        const auto& claim = std::get<0>(answer);
        if (claim.termination != lp::LPTermination::completed) {
            calls_.emplace_back(ProviderStopped{program.problem_id(), program.program_id(), query.identity,
                                                provider_stop_kind(claim.termination)});
        } else {
            calls_.emplace_back(ProviderAnswered{program.problem_id(), program.program_id(),
                                                 claim.subject.problem_id, claim.subject.program_id, query.identity,
                                                 claim.outcome});
        }
    }

    // `answer` is a separate object and outlives the bound workspace. It is moved last because the
    // record above was still reading from it.
    bound.reset();
    result = std::move(answer);
}

}  // namespace zkt::registry
