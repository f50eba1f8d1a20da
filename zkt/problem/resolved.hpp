#pragma once

#include <zkt/model/model_handle.hpp>
#include <zkt/numeric/result.hpp>
#include <zkt/numeric/detail/sealed.hpp>
#include <zkt/optimization/objective.hpp>
#include <zkt/problem/constraints.hpp>
#include <zkt/problem/controls.hpp>
#include <zkt/problem/declaration.hpp>
#include <zkt/problem/detail/prepared_rows.hpp>
#include <zkt/problem/detail/stage_runs.hpp>
#include <zkt/problem/external.hpp>
#include <zkt/problem/initial.hpp>
#include <zkt/problem/stage_costs.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zkt::problem {

namespace detail {
struct ResolvedStorage;
}  // namespace detail

// Shared, immutable resolved problem; copies share the one storage.
//
// Safe to share between threads: nothing in it changes once resolve_problem has returned it
// (there are no caches and no members computed on first use), so any number of threads may
// read it and verify candidates against it at the same time, each with its own witness,
// options and result. Copying and releasing the handle from several threads is safe as well:
// the reference count is atomic.
using ResolvedProblem = std::shared_ptr<const detail::ResolvedStorage>;

// The factory that makes resolved problems (described below).
ArithmeticResult<ResolvedProblem> resolve_problem(const ProblemDeclaration& declaration,
                                                  const PublicationRequest& request);

namespace detail {
// The library's own resolution of a declaration it has made itself (detail/taken_over.hpp).
ArithmeticResult<ResolvedProblem> resolve_taking_over(ProblemDeclaration& declaration,
                                                      const PublicationRequest& request);
}  // namespace detail

namespace detail {

// Proof that a problem has passed resolve_problem's checks: only it can make one.
class ResolvedKey {
    ResolvedKey() = default;
    friend ArithmeticResult<ResolvedProblem> problem::resolve_problem(const ProblemDeclaration& declaration,
                                                                      const PublicationRequest& request);
    friend ArithmeticResult<ResolvedProblem> detail::resolve_taking_over(ProblemDeclaration& declaration,
                                                                         const PublicationRequest& request);
};

// Everything a resolved problem holds.
struct ResolvedFields {
    // The author's declaration, privately copied (or taken over): `identity` is the computed
    // problem identity and `model` points to a private copy of the SystemModel. The validated
    // pieces below keep the copy's numbers rather than copies of them; `source` keeps the copy
    // alive and `declaration` refers to it.
    numeric::Frozen<ProblemDeclaration> source;
    const ProblemDeclaration& declaration;
    std::string authored_identity;  // the author's identity text as given
    zkt::model::ModelHandle model;
    ControlHandle controls;
    InitialHandle initial;
    ExternalHandle external;
    ConstraintHandle constraints;
    optimization::ObjectiveHandle objective;
    std::vector<ContentBinding> content;  // copies of the request's bindings, sorted by key
    StageDomainRuns stage_runs;           // the state and control domains in runs, sets opened
    StageCostHandle stage_costs;          // null when the problem has none
    PreparedRows prepared_rows;           // what the verifier's row sums need once per problem
};

// Built once by resolve_problem, never changed or copied.
struct ResolvedStorage final : numeric::detail::Sealed<ResolvedFields, ResolvedKey> {
    using Sealed::Sealed;
};

}  // namespace detail

// Resolves an authored problem: checks the request and the declaration's top-level members,
// copies the declaration privately, resolves the model, controls, initial condition, external
// inputs, states and temporal rows, the objective and the stage costs, and computes the problem
// identity.
// Returns the first failure; an arithmetic failure of the objective's or a stage-cost block's
// quadratic check is passed on as alternative 2.
// Neither the declaration nor the request's bindings are referenced after the call. Never
// throws for bad input (only std::bad_alloc).
ArithmeticResult<ResolvedProblem> resolve_problem(const ProblemDeclaration& declaration,
                                                  const PublicationRequest& request);

// Constant reads of a resolved problem (which must be non-null). They return references into
// the shared storage, valid while the problem is held; copy a handle to keep it longer.
inline const ProblemDeclaration& declaration(const ResolvedProblem& problem) noexcept {
    return problem->declaration;
}
// The problem identity: "zkt.problem.v1.sha256:" and 64 lowercase hexadecimal digits.
inline const std::string& identity(const ResolvedProblem& problem) noexcept {
    return problem->declaration.identity;
}
// The identity text the author wrote in the declaration, kept as given.
inline const std::string& authored_identity(const ResolvedProblem& problem) noexcept {
    return problem->authored_identity;
}
// The resolved parts, each shared with the problem.
inline const zkt::model::ModelHandle& model(const ResolvedProblem& problem) noexcept { return problem->model; }
inline const ControlHandle& controls(const ResolvedProblem& problem) noexcept { return problem->controls; }
inline const InitialHandle& initial(const ResolvedProblem& problem) noexcept { return problem->initial; }
inline const ExternalHandle& external(const ResolvedProblem& problem) noexcept { return problem->external; }
inline const ConstraintHandle& constraints(const ResolvedProblem& problem) noexcept {
    return problem->constraints;
}
inline const optimization::ObjectiveHandle& objective(const ResolvedProblem& problem) noexcept {
    return problem->objective;
}
// The validated stage costs, or null when the problem has none.
inline const StageCostHandle& stage_costs(const ResolvedProblem& problem) noexcept { return problem->stage_costs; }
// Copies of the request's content bindings, sorted by key.
inline const std::vector<ContentBinding>& content(const ResolvedProblem& problem) noexcept {
    return problem->content;
}

}  // namespace zkt::problem
