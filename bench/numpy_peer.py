#!/usr/bin/python3
"""A vectorised numpy peer of the scaling benchmark.

Reads the problems `zkt_bench --export_scaling=DIR` wrote, computes every residual row
(violation, scale, tolerance, satisfied) the obvious way with numpy on OpenBLAS, one thread,
and times it (the minimum of five runs). It then checks a sample of the library's residuals:
their positions in the library's order, the vectorised numbers (within a small relative
bound, since matrix products sum in another order), and the same rows recomputed one scalar
operation at a time in the library's order of operations, which must equal the library's
numbers bit for bit.

    /usr/bin/python3 bench/numpy_peer.py DIR     writes DIR/numpy_figures.txt: "n T ns_per_residual"

Exits 1 when the sample disagrees or the BLAS is not OpenBLAS on one thread.
"""

import os

# OpenBLAS reads this when it loads; threadpoolctl confirms it below.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import glob
import json
import math
import re
import struct
import sys
import time

import numpy as np
import threadpoolctl

RUNS = 5
# Vectorised sums run in another order than the library's; their numbers agree within this,
# relative to the row's scale.
VECTORISED_BOUND = 1e-12


def load(json_path):
    with open(json_path) as f:
        meta = json.load(f)
    raw = open(json_path[: -len(".json")] + ".bin", "rb").read()
    arrays = {}
    for name, a in meta["arrays"].items():
        rows, cols = a["shape"]
        values = np.frombuffer(raw, dtype=np.dtype(a["type"]), count=rows * cols, offset=a["offset"])
        arrays[name] = values.reshape(rows, cols) if cols != 1 else values.reshape(rows)
    return meta, arrays


def judged(violation, scale, meta):
    tolerance = meta["relative_tolerance"] * scale + meta["absolute_tolerance"]
    return violation, scale, tolerance, tolerance >= violation


def vectorised_rows(meta, a):
    """Every residual row, group by group, as numpy arrays."""
    X, U = a["states"], a["controls"]
    if X.ndim == 1:
        X = X.reshape(-1, 1)
    if U.ndim == 1:
        U = U.reshape(-1, 1)
    A, B, H = a["A"].reshape(meta["n"], meta["n"]), a["B"].reshape(meta["n"], meta["m"]), a["H"].reshape(-1, meta["m"])
    h, offset, x0 = a["h"], a["offset"], a["initial"]
    out = {}

    d0 = X[0] - x0
    out["initial"] = judged(np.abs(d0), np.maximum(np.abs(X[0]), np.abs(x0)), meta)

    rows = U @ H.T - h
    totals = np.abs(U) @ np.abs(H).T
    out["controls"] = judged(np.maximum(rows, 0.0), np.maximum(np.abs(h), totals), meta)

    predicted = X[:-1] @ A.T + U @ B.T + offset
    totals = np.abs(offset) + np.abs(X[:-1]) @ np.abs(A).T + np.abs(U) @ np.abs(B).T
    out["dynamics"] = judged(np.abs(X[1:] - predicted), np.maximum(np.abs(X[1:]), totals), meta)

    offsets = a["temporal_offsets"].astype(np.intp)
    z = np.concatenate([X.ravel(), U.ravel()])
    terms = a["temporal_values"] * z[a["temporal_columns"].astype(np.intp)]
    starts = offsets[:-1]
    empty = offsets[1:] == starts
    sums = np.add.reduceat(terms, np.minimum(starts, len(terms) - 1)) if len(terms) else np.zeros(len(starts))
    totals = np.add.reduceat(np.abs(terms), np.minimum(starts, len(terms) - 1)) if len(terms) else np.zeros(len(starts))
    sums[empty] = 0.0
    totals[empty] = 0.0
    lower, upper = a["temporal_lower"], a["temporal_upper"]
    out["temporal.lower"] = judged(np.maximum(lower - sums, 0.0), np.maximum(np.abs(lower), totals), meta)
    out["temporal.upper"] = judged(np.maximum(sums - upper, 0.0), np.maximum(np.abs(upper), totals), meta)

    value = meta["objective_offset"] + a["objective"] @ X[-1]
    claimed = meta["original_objective"]
    out["objective"] = judged(abs(value - claimed), max(abs(claimed), abs(value)), meta)
    return out


def residual_count(out):
    return sum(np.size(group[0]) for group in out.values())


# ---- the library's order of operations, one scalar at a time ---------------------------------

def cxx_max(a, b):
    """std::max(a, b): a unless a < b."""
    return b if a < b else a


def above_zero(excess):
    """A violation clamped at zero: +0.0, never -0.0."""
    return 0.0 if excess <= 0.0 else excess


def exact_row(kind, indices, meta, a):
    """(violation, scale, tolerance, satisfied) of one row, as the library computes it."""
    n, m = meta["n"], meta["m"]
    X = a["states"].reshape(-1, n)
    U = a["controls"].reshape(-1, m)
    if kind == "initial":
        (i,) = indices
        c, r = float(X[0][i]), float(a["initial"][i])
        return judged(abs(c - r), cxx_max(abs(c), abs(r)), meta)
    if kind == "controls":
        k, i = indices
        H = a["H"].reshape(-1, m)
        s, total = 0.0, 0.0
        for j in range(m):
            t = float(H[i][j]) * float(U[k][j])
            s = s + t
            total = total + abs(t)
        s = s - float(a["h"][i])
        return judged(above_zero(s), cxx_max(abs(float(a["h"][i])), total), meta)
    if kind == "dynamics":
        k, i = indices
        A, B = a["A"].reshape(n, n), a["B"].reshape(n, m)
        s = float(a["offset"][i])
        total = abs(s)
        for j in range(n):
            t = float(A[i][j]) * float(X[k][j])
            s = s + t
            total = total + abs(t)
        for j in range(m):
            t = float(B[i][j]) * float(U[k][j])
            s = s + t
            total = total + abs(t)
        x = float(X[k + 1][i])
        return judged(abs(x - s), cxx_max(abs(x), total), meta)
    if kind in ("temporal.lower", "temporal.upper"):
        (r,) = indices
        z_states = X.ravel()
        s, total = 0.0, 0.0
        for e in range(int(a["temporal_offsets"][r]), int(a["temporal_offsets"][r + 1])):
            column = int(a["temporal_columns"][e])
            v = float(z_states[column]) if column < len(z_states) else float(U.ravel()[column - len(z_states)])
            t = float(a["temporal_values"][e]) * v
            s = s + t
            total = total + abs(t)
        if kind == "temporal.lower":
            bound = float(a["temporal_lower"][r])
            return judged(above_zero(bound - s), cxx_max(abs(bound), total), meta)
        bound = float(a["temporal_upper"][r])
        return judged(above_zero(s - bound), cxx_max(abs(bound), total), meta)
    value = meta["objective_offset"]
    for i in range(n):
        value = value + float(a["objective"][i]) * float(X[-1][i])
    claimed = meta["original_objective"]
    return judged(abs(value - claimed), cxx_max(abs(claimed), abs(value)), meta)


# ---- the sample ----------------------------------------------------------------------------

PATTERNS = [
    (re.compile(r"initial\[(\d+)\]$"), "initial"),
    (re.compile(r"controls\[(\d+)\]\.inequalities\[(\d+)\]$"), "controls"),
    (re.compile(r"dynamics\[(\d+)\]\[(\d+)\]$"), "dynamics"),
    (re.compile(r"temporal\[(\d+)\]\.lower$"), "temporal.lower"),
    (re.compile(r"temporal\[(\d+)\]\.upper$"), "temporal.upper"),
    (re.compile(r"objective$"), "objective"),
]


def parse(field):
    for pattern, kind in PATTERNS:
        found = pattern.match(field)
        if found:
            return kind, tuple(int(g) for g in found.groups())
    raise ValueError("unknown residual name " + field)


def position(kind, indices, meta):
    """Where the library records this residual."""
    n, m, T = meta["n"], meta["m"], meta["T"]
    stage = 2 * m + n
    if kind == "initial":
        return indices[0]
    if kind == "controls":
        return n + indices[0] * stage + indices[1]
    if kind == "dynamics":
        return n + indices[0] * stage + 2 * m + indices[1]
    if kind == "temporal.lower":
        return n + T * stage + 2 * indices[0]
    if kind == "temporal.upper":
        return n + T * stage + 2 * indices[0] + 1
    return meta["residual_count"] - 1


def vectorised_value(out, kind, indices):
    group = out[kind]
    if kind == "objective":
        return tuple(float(v) for v in group[:3]) + (bool(group[3]),)
    at = indices if kind in ("controls", "dynamics") else indices[:1]
    return tuple(float(v[at]) for v in group[:3]) + (bool(group[3][at]),)


def bits(x):
    return struct.pack("<d", x)


def check_sample(meta, arrays, out):
    """Problems found in the sample, as texts."""
    problems = []
    worst = 0.0
    for index, field, violation, scale, tolerance, satisfied in meta["sample"]:
        kind, indices = parse(field)
        if position(kind, indices, meta) != index:
            problems.append("%s recorded at %d, expected at %d" % (field, index, position(kind, indices, meta)))
        library = (float(violation), float(scale), float(tolerance), satisfied)
        exact = exact_row(kind, indices, meta, arrays)
        if any(bits(x) != bits(y) for x, y in zip(library[:3], exact[:3])) or library[3] != exact[3]:
            problems.append("%s: library %r, same order of operations %r" % (field, library, exact))
        vectorised = vectorised_value(out, kind, indices)
        bound = VECTORISED_BOUND * max(1.0, library[1])
        differences = [abs(x - y) for x, y in zip(library[:3], vectorised[:3])]
        worst = max(worst, max(differences) / max(1.0, library[1]))
        near = abs(library[2] - library[0]) <= 2 * bound
        if max(differences) > bound or (library[3] != vectorised[3] and not near):
            problems.append("%s: library %r, vectorised %r" % (field, library, vectorised))
    return problems, worst


def check_blas():
    info = threadpoolctl.threadpool_info()
    blas = [lib for lib in info if lib.get("user_api") == "blas"]
    if not blas or any(lib.get("internal_api") != "openblas" or lib.get("num_threads") != 1 for lib in blas):
        sys.exit("numpy peer: expected OpenBLAS on one thread, found %r" % blas)
    return blas[0]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: numpy_peer.py DIR")
    directory = sys.argv[1]
    with threadpoolctl.threadpool_limits(limits=1, user_api="blas"):
        blas = check_blas()
        print("numpy %s, %s %s (%s), threads %d" % (np.__version__, blas["internal_api"], blas.get("version"),
                                                   blas.get("threading_layer"), blas["num_threads"]))
        cases = []
        for json_path in glob.glob(os.path.join(directory, "n*_T*.json")):
            meta, arrays = load(json_path)
            cases.append((meta["n"], meta["T"], meta, arrays))
        if not cases:
            sys.exit("numpy peer: no problems in " + directory)
        failed = False
        figures = []
        print("%4s %8s %12s %14s %12s" % ("n", "T", "residuals", "ns/residual", "worst diff"))
        for n, T, meta, arrays in sorted(cases, key=lambda c: (c[0], c[1])):
            out = vectorised_rows(meta, arrays)
            count = residual_count(out)
            if count != meta["residual_count"]:
                print("n=%d T=%d: %d rows, the library recorded %d" % (n, T, count, meta["residual_count"]))
                failed = True
            best = math.inf
            for _ in range(RUNS):
                start = time.perf_counter_ns()
                vectorised_rows(meta, arrays)
                best = min(best, time.perf_counter_ns() - start)
            problems, worst = check_sample(meta, arrays, out)
            for problem in problems[:10]:
                print("  n=%d T=%d: %s" % (n, T, problem))
            failed = failed or bool(problems)
            ns = best / count
            figures.append("%d %d %.6g\n" % (n, T, ns))
            print("%4d %8d %12d %14.2f %12.2e%s" % (n, T, count, ns, worst, "" if not problems else "  DISAGREES"))
        with open(os.path.join(directory, "numpy_figures.txt"), "w") as f:
            f.writelines(figures)
    if failed:
        sys.exit("numpy peer: the sample disagrees with the library")


if __name__ == "__main__":
    main()
