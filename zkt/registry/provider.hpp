#pragma once

// What a caller hands the library to have linear programs solved: an admitted
// provider, a record of callbacks and descriptions written outside the library.
//
// How the library uses a provider, for each program it runs
// (RegisteredLPQueryRunner):
//   1. `capability(program, request)` says which output the provider will give:
//      an OutputDescriptor equal to `request.output` where the selection check
//      compares, or a nonempty DiagnosticList saying why it cannot. A selection
//      that does not match is not run.
//   2. `factory(program)` makes a new provider LPWorkspace, never empty.
//   3. Only when `request.basis_diagnostics` is true:
//      `basis_factory(program, workspace)` makes a basis-diagnostics object,
//      never empty.
//   4. The workspace is run once through LPWorkspace::attempt with the program
//      and the caller's VerificationOptions. Its `run` answers an LPQueryResult:
//      diagnostics to refuse, or an LPOutcomeClaim. A run that observes the
//      cancellation (bit 0 of the CancellationState) or the deadline answers a
//      claim with termination 1 or 2 (3 for any other stop of its own) instead
//      of throwing.
//   5. The workspace (and basis-diagnostics object) is destroyed before the
//      runner returns; nothing survives into the next program.
// A claim that vertex-hull membership can use has termination 0, a subject equal
// to the program's problem_id and program_id, outcome `solved`, valid support
// metadata, and a primal of one finite entry per variable satisfying the rows.
// Exceptions are for contract violations only; they leave the verification.

#include <zkt/lp/output_selection.hpp>
#include <zkt/registry/bound_workspace.hpp>

#include <optional>
#include <string>

namespace zkt::registry {

// One further key and value a provider names itself by.
struct ProviderIdentityExtra {
    std::string extra_key;
    std::string extra_value;

    friend bool operator==(const ProviderIdentityExtra&, const ProviderIdentityExtra&) = default;
};

// Who answered; copied into every call record.
struct ProviderIdentity {
    std::string provider;
    std::string method;
    std::optional<std::string> revision;
    std::optional<ProviderIdentityExtra> extra;

    friend bool operator==(const ProviderIdentity&, const ProviderIdentity&) = default;
};

// Supplied by the caller and held as std::shared_ptr<const AdmittedLPProvider>.
struct AdmittedLPProvider {
    std::string key;
    std::string method;
    lp::CapabilityCallback capability;      // must not be empty
    WorkspaceFactory factory;               // must not be empty
    BasisDiagnosticsFactory basis_factory;  // may be empty unless the request asks for basis diagnostics
    lp::OutputRequest request;              // the output the caller wants
    ProviderIdentity identity;
};

}  // namespace zkt::registry
