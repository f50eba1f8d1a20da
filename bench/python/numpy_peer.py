"""The reference the Python speed figure is measured against: the same rows zkt.verify records
for a problem with H-polyhedron state and control sets (initial point, set rows of every stage,
dynamics rows, the objective), checked with numpy the obvious vectorised way. Each row gets its
violation, scale and tolerance; there are no names and no guarded arithmetic."""

import numpy as np


def rows(violation, scale, abs_tol, rel_tol):
    tolerance = abs_tol + rel_tol * scale
    return violation, scale, tolerance


def set_rows(H, h, points, abs_tol, rel_tol):
    # H x <= h for every point (one a row of `points`).
    violation = np.maximum(points @ H.T - h, 0.0)
    scale = np.maximum(np.abs(points) @ np.abs(H).T, np.abs(h))
    return rows(violation, scale, abs_tol, rel_tol)


def check(A, B, x0, Hx, hx, Hu, hu, c, X, U, claimed, abs_tol=1e-8, rel_tol=1e-8):
    """Every row's (violation, scale, tolerance) for a time-invariant x(k+1) = A x(k) + B u(k)
    with x(0) = x0, x(k) in {Hx x <= hx}, u(k) in {Hu u <= hu} and the objective c'x(T)."""
    initial = rows(np.abs(X[0] - x0), np.maximum(np.abs(X[0]), np.abs(x0)), abs_tol, rel_tol)
    states = set_rows(Hx, hx, X, abs_tol, rel_tol)
    controls = set_rows(Hu, hu, U, abs_tol, rel_tol)
    predicted = X[:-1] @ A.T + U @ B.T
    total = np.abs(X[:-1]) @ np.abs(A).T + np.abs(U) @ np.abs(B).T
    dynamics = rows(np.abs(X[1:] - predicted), np.maximum(np.abs(X[1:]), total), abs_tol, rel_tol)
    recomputed = float(c @ X[-1])
    objective = rows(abs(recomputed - claimed), max(abs(claimed), abs(recomputed)), abs_tol, rel_tol)
    return initial, states, controls, dynamics, objective
