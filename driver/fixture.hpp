#pragma once

#include <zkt/problem/resolved.hpp>
#include <zkt/verification/trajectory.hpp>

namespace zkt::driver {

// The built-in problem "syn06-two-control-integrator": x(k+1) = x(k) + u(k) over two
// transitions, controls in the H-polyhedron "unit-control" = [0, 1], x(0) = 0, x(2) = 1,
// terminal objective x(2).
problem::ProblemDeclaration build_fixture();

// Resolves build_fixture() with the benchmark's publication request; throws
// std::runtime_error("fixture failed to resolve") on any failure.
problem::ResolvedProblem resolve_fixture();

// The consistent candidate: states 0, 0.25, 1; controls 0.25, 0.75; objective 1.
verification::TrajectoryWitness build_candidate(const problem::ResolvedProblem& problem);

}  // namespace zkt::driver
