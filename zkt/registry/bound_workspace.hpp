#pragma once

// A bound workspace pairs one program with the provider workspace made for it
// and owns both for the duration of one run.

#include <zkt/lp/linear_program.hpp>
#include <zkt/registry/workspace.hpp>
#include <zkt/numeric/verification_options.hpp>

#include <functional>
#include <memory>

namespace zkt::registry {

// The provider's basis-diagnostics object. The library creates and destroys it
// and never calls it; a provider derives its own type from this base.
class BasisDiagnostics {
public:
    virtual ~BasisDiagnostics() = default;

    BasisDiagnostics(const BasisDiagnostics&) = delete;
    BasisDiagnostics& operator=(const BasisDiagnostics&) = delete;

protected:
    BasisDiagnostics() = default;
};

// Tag naming the linear-program provider family.
struct LPPort {};

// Makes a new provider workspace for a program. May be empty; must not return
// an empty pointer.
using WorkspaceFactory = std::function<std::unique_ptr<LPWorkspace>(const LinearProgram& program)>;

// Makes the basis-diagnostics object for a program and the workspace just made
// for it. Called only when basis diagnostics are requested; may be empty; must
// not return an empty pointer.
using BasisDiagnosticsFactory =
    std::function<std::unique_ptr<BasisDiagnostics>(const LinearProgram& program, LPWorkspace& workspace)>;

// A bound workspace of one provider family; only the LP family exists.
template <class Port>
class BoundWorkspace;

// One program and the provider workspace made for it. Made only by
// bind_workspace, so `workspace` is never empty. Destruction destroys the basis
// diagnostics first, then the workspace, then releases the program.
template <>
class BoundWorkspace<LPPort> final : public ExclusiveWorkspace {
public:
    ~BoundWorkspace() override;

    // One LPWorkspace::attempt on the provider workspace with the bound program; attempt's
    // std::overflow_error and the provider run's own exceptions pass through.
    void run(LPQueryResult& result, const VerificationOptions& options);

    // The bound program and the provider workspace made for it.
    const std::shared_ptr<const LinearProgram>& program() const noexcept { return program_; }
    LPWorkspace& workspace() const noexcept { return *workspace_; }
    // Empty unless basis diagnostics were requested.
    BasisDiagnostics* basis_diagnostics() const noexcept { return basis_diagnostics_.get(); }

private:
    friend std::unique_ptr<BoundWorkspace<LPPort>> bind_workspace(std::shared_ptr<const LinearProgram>,
                                                                  const WorkspaceFactory&,
                                                                  const BasisDiagnosticsFactory&, bool);

    BoundWorkspace(std::shared_ptr<const LinearProgram> program, std::unique_ptr<LPWorkspace> workspace,
                   std::unique_ptr<BasisDiagnostics> basis_diagnostics) noexcept;

    std::shared_ptr<const LinearProgram> program_;
    std::unique_ptr<LPWorkspace> workspace_;
    std::unique_ptr<BasisDiagnostics> basis_diagnostics_;
};

// Binds a fresh provider workspace to `program`:
//  1. a null `program` throws std::invalid_argument, before anything is called;
//  2. an empty `factory` throws std::bad_function_call;
//  3. `factory(*program)`; an empty answer throws
//     std::logic_error("registered factory returned a null workspace");
//  4. only when `basis_requested`: an empty `basis_factory` throws
//     std::bad_function_call; `basis_factory(*program, workspace)`; an empty
//     answer throws std::logic_error("basis factory returned null");
//     otherwise `basis_factory` is never called, even when it is empty.
// Everything made before a throw is destroyed before the exception leaves.
std::unique_ptr<BoundWorkspace<LPPort>> bind_workspace(std::shared_ptr<const LinearProgram> program,
                                                       const WorkspaceFactory& factory,
                                                       const BasisDiagnosticsFactory& basis_factory,
                                                       bool basis_requested);

}  // namespace zkt::registry
