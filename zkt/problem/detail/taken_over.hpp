#pragma once

// Resolution of a declaration the library has made itself, a problem file it has just read: the
// resolved problem takes the declaration over instead of copying it, so that a large problem is
// held once. Only the library calls it, on a declaration nothing else can reach: whoever kept a
// way to its lists or its model could change a problem after it was validated.

#include <zkt/problem/resolved.hpp>

namespace zkt::problem::detail {

// resolve_problem's checks, results and identity, keeping the declaration's own lists and model
// instead of copies. When it resolves, `declaration` is left empty (moved from); when it is
// refused, or an allocation fails, `declaration` is given back as it was.
ArithmeticResult<ResolvedProblem> resolve_taking_over(ProblemDeclaration& declaration,
                                                      const PublicationRequest& request);

}  // namespace zkt::problem::detail
