#pragma once

// Storage for zkt.verify's results, handed on from one call to the next. A verification fills
// a result in place, reusing the residual list, names and candidate copy it already holds; a
// fresh result would allocate each of those again, and for a long horizon writing them into
// new pages costs several times the check itself. When a Verification object is dropped, its
// result is kept here (one at a time, of at most 2^21 residuals) for the next call.

#include <zkt/verification/verification_result.hpp>

namespace zkt::python {

// A result to fill: the one last given back, or a new one.
verification::TrajectoryVerification take_result();

// Keeps `result` for the next call if nothing is kept yet and its residual list is not one of
// millions; otherwise it is freed.
void give_back(verification::TrajectoryVerification&& result) noexcept;

}  // namespace zkt::python
