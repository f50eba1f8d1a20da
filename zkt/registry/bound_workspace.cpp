/*
 * Builds a provider workspace for one program, with basis diagnostics on request, and keeps them
 * together until they are torn down in order of dependence. bind_workspace checks its arguments,
 * calls the factories and passes ownership to a BoundWorkspace, whose run then makes each attempt
 * with that same program.
 */
#include <zkt/registry/bound_workspace.hpp>

#include <stdexcept>
#include <utility>

namespace zkt::registry {

BoundWorkspace<LPPort>::BoundWorkspace(std::shared_ptr<const LinearProgram> program,
                                       std::unique_ptr<LPWorkspace> workspace,
                                       std::unique_ptr<BasisDiagnostics> basis_diagnostics) noexcept
    : program_(std::move(program)),
      workspace_(std::move(workspace)),
      basis_diagnostics_(std::move(basis_diagnostics)) {}

// The basis diagnostics may refer to the workspace, and both to the program.
BoundWorkspace<LPPort>::~BoundWorkspace() {
    // The explicit resets fix this order whatever order the members are declared in.
    basis_diagnostics_.reset();
    workspace_.reset();
    program_.reset();
}

void BoundWorkspace<LPPort>::run(LPQueryResult& result, const VerificationOptions& options) {
    workspace_->attempt(result, *program_, options);
}

std::unique_ptr<BoundWorkspace<LPPort>> bind_workspace(std::shared_ptr<const LinearProgram> program,
                                                       const WorkspaceFactory& factory,
                                                       const BasisDiagnosticsFactory& basis_factory,
                                                       bool basis_requested) {
    if (!program) throw std::invalid_argument("bind_workspace requires a program");
    if (!factory) throw std::bad_function_call();
    // The shared pointer was taken by value, so the program stays alive through both factory
    // calls.
    std::unique_ptr<LPWorkspace> workspace = factory(*program);
    if (!workspace) throw std::logic_error("registered factory returned a null workspace");

    std::unique_ptr<BasisDiagnostics> basis_diagnostics;
    if (basis_requested) {
        if (!basis_factory) throw std::bad_function_call();
        basis_diagnostics = basis_factory(*program, *workspace);
        if (!basis_diagnostics) {
            // No diagnostics exist at this point, so the workspace is the only new object to
            // destroy before throwing.
            workspace.reset();
            throw std::logic_error("basis factory returned null");
        }
    }

    // Should the allocation fail, the locals go in the bound workspace's own
    // order: basis diagnostics, then the workspace.
    return std::unique_ptr<BoundWorkspace<LPPort>>(
        new BoundWorkspace<LPPort>(std::move(program), std::move(workspace), std::move(basis_diagnostics)));
}

}  // namespace zkt::registry
