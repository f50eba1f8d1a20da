#pragma once

// The built-in problem "syn06-two-control-integrator" and its candidate: the one definition the
// tool, the library's tests, the fuzz targets and the benchmarks share (CMake target zkt_fixture).

#include <zkt/problem/resolved.hpp>
#include <zkt/sets/handle.hpp>
#include <zkt/verification/trajectory.hpp>

namespace zkt::driver {

// "unit-control": the H-polyhedron u <= 1 (row 0), -u <= 0 (row 1), the interval [0, 1].
sets::SetHandle unit_control_set();

// x(k+1) = x(k) + u(k) over two transitions, controls in "unit-control", x(0) = 0, x(2) = 1,
// terminal objective x(2).
problem::ProblemDeclaration build_fixture();

// The request the fixture is resolved with: stage-product uncertainty, numerical assurance,
// objective tolerances 1e-8 and 1e-8, no bindings.
problem::PublicationRequest fixture_request();

// Resolves what `build` returns with fixture_request(); the declaration is gone before this
// returns. Throws std::runtime_error("fixture failed to resolve") on any failure.
problem::ResolvedProblem resolve_fixture(problem::ProblemDeclaration (*build)() = build_fixture);

// The consistent candidate: states 0, 0.25, 1; controls 0.25, 0.75; objective 1.
verification::TrajectoryWitness build_candidate(const problem::ResolvedProblem& problem);

}  // namespace zkt::driver
