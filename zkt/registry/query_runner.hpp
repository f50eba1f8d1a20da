#pragma once

// The library's LP workspace that runs one program per call through an
// admitted provider and logs every call.

#include <zkt/lp/linear_program.hpp>
#include <zkt/numeric/diagnostic.hpp>
#include <zkt/registry/call_record.hpp>
#include <zkt/registry/provider.hpp>
#include <zkt/registry/workspace.hpp>
#include <zkt/numeric/verification_options.hpp>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zkt::registry {

// Everything one run needs from the provider, copied for that run.
struct PreparedQuery {
    std::string key;
    std::string method;
    lp::CapabilityCallback capability;
    WorkspaceFactory factory;
    BasisDiagnosticsFactory basis_factory;
    std::shared_ptr<const LinearProgram> program;  // a new shared copy of the caller's handle
    lp::OutputRequest request;
    ProviderIdentity identity;
};

// The provider cannot give the requested output for this program.
struct PreparationFailure {
    ProviderIdentity identity;
    DiagnosticList diagnostics;  // never empty
};

// Alternative 0 a prepared query, alternative 1 a failure.
using PreparationResult = std::variant<PreparedQuery, PreparationFailure>;

// Runs each program through the admitted provider, under the caller's
// cancellation and deadline, and passes the provider's answer back unchanged
// (checking it is the consumer's job). Start runs with LPWorkspace::attempt.
//
// One run, in this order:
//  1. cancellation (bit 0) or an expired deadline: answer the stop claim, log
//     StoppedBeforeRun, and never contact the provider;
//  2. prepare; a failure is answered as its diagnostics and logged NotPrepared;
//  3. the same stop test again (no provider workspace is made when stopped);
//  4. bind a fresh provider workspace (bind_workspace);
//  5. one attempt on it with the same options;
//  6. log ProviderFailed, ProviderStopped or ProviderAnswered;
//  7. destroy the bound workspace and answer the provider's result.
// Every run appends exactly one record, except that the exceptions of binding
// and of the provider's workspace leave `run` with nothing logged.
class RegisteredLPQueryRunner final : public LPWorkspace {
public:
    // A null `provider` throws std::invalid_argument.
    explicit RegisteredLPQueryRunner(std::shared_ptr<const AdmittedLPProvider> provider);
    ~RegisteredLPQueryRunner() override;

    // Asks the capability callback (std::bad_function_call when it is empty)
    // and checks its selection against the provider's request. An empty refusal
    // becomes one `unsupported` diagnostic, field "capability", message
    // "capability callback rejected without diagnostics". The callback's own exceptions pass
    // through; otherwise throws only std::bad_alloc.
    static PreparationResult prepare(const AdmittedLPProvider& provider, const LinearProgram& program);

    // The call log, oldest first.
    const std::vector<LPCallRecord>& calls() const noexcept { return calls_; }
    // The admitted provider every run goes through.
    const std::shared_ptr<const AdmittedLPProvider>& provider() const noexcept { return provider_; }

protected:
    void run(LPQueryResult& result, const LinearProgram& program,
             const VerificationOptions& options) override;

private:
    std::shared_ptr<const AdmittedLPProvider> provider_;
    std::vector<LPCallRecord> calls_;
};

}  // namespace zkt::registry
