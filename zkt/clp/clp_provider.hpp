#pragma once

// A linear-program provider backed by COIN-OR CLP (ClpSimplex, dual simplex).
//
// make_provider() returns an AdmittedLPProvider ready to hand to the query
// runner or to verify_trajectory. For every program:
//  - select_output (the capability callback) echoes the requested output when
//    CLP can deliver it: binary64 buffers, numerical assurance, representation
//    `primal_representation`, no relation/family/completeness code and no basis
//    diagnostics, for a program whose sizes fit CLP's 32-bit indices; otherwise
//    it refuses with one `unsupported` diagnostic (fields "clp.*").
//  - make_workspace (the workspace factory) makes a workspace whose run solves
//    the program with ClpSimplex::dual, silently. It observes the options'
//    cancellation and deadline before the solve and at the end of every simplex
//    iteration, answering termination 1 (cancelled) or 2 (deadline) with outcome
//    `undetermined`; it never throws for a solver failure (a CoinError is
//    answered as an `unsupported` "clp.solve" diagnostic).
//
// A completed claim names the program's subject and gives:
//  - outcome `solved` (CLP status 0) with the primal, `infeasible` (status 1),
//    `unbounded` (status 2), or `undetermined` when CLP cannot say (status -1,
//    4); CLP's own iteration or time limit (status 3) is answered as
//    termination 3 (`stopped`);
//  - a numerical support labelled "CLP <version> dual simplex" whose measures
//    are the magnitudes of CLP's sum of primal infeasibilities, sum of dual
//    infeasibilities and objective value (c.x + offset). Magnitudes, because a
//    measure must be >= 0 while CLP's objective value (and, for some degenerate
//    programs, its infeasibility sums) can be negative. When one of them is not
//    finite the support is unestablished instead;
//  - annotations "clp status S", "clp secondary status T", "clp iterations N"
//    and "clp objective value V" (the signed value), and a note naming CLP's
//    conclusion.
// The workspace reads only the cancellation and the deadline of the options.

#include <zkt/lp/linear_program.hpp>
#include <zkt/lp/output_selection.hpp>
#include <zkt/registry/provider.hpp>
#include <zkt/registry/workspace.hpp>

#include <memory>
#include <string_view>

namespace zkt::clp {

// The only output representation this provider gives: an outcome claim whose
// primal is a binary64 candidate with one entry per variable.
inline constexpr std::string_view primal_representation = "lp.primal";

inline constexpr std::string_view provider_key = "clp";
inline constexpr std::string_view provider_name = "coin-or-clp";
inline constexpr std::string_view method_name = "dual simplex";

// The CLP version this library was built against, for example "1.17.6".
std::string_view clp_version() noexcept;

// binary64 buffers, representation `primal_representation`, numerical
// assurance, no optional codes, no basis diagnostics.
lp::OutputRequest default_request();

// {provider_name, method_name, revision clp_version(), no extra}.
registry::ProviderIdentity provider_identity();

// The capability callback (see above).
lp::CapabilityAnswer select_output(const LinearProgram& program, const lp::OutputRequest& request);

// The workspace factory (see above); never returns an empty pointer.
std::unique_ptr<LPWorkspace> make_workspace(const LinearProgram& program);

// The admitted provider with the default request, or with the caller's request
// (which select_output refuses at run time when CLP cannot deliver it).
std::shared_ptr<const registry::AdmittedLPProvider> make_provider();
std::shared_ptr<const registry::AdmittedLPProvider> make_provider(lp::OutputRequest request);

}  // namespace zkt::clp
