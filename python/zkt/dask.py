"""Batch verification on a Dask distributed cluster.

    from dask.distributed import Client
    table = zkt.dask.verify_many(problem, [(states, controls, claimed), ...], client=Client(...))

The problem travels to each worker once, as its file bytes, and is read back and checked
against its identity when it arrives; each worker keeps it for the tasks that follow.
Candidates travel as stacked numpy arrays, a chunk a task, and each chunk is verified in one
call into the library with the GIL released. The result is one BatchTable, a row a candidate
in the order given; a candidate that cannot be read as arrays gives a row with its ``error``
set instead of failing the batch.
"""

from __future__ import annotations

import atexit
import collections
import math
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from . import _zkt
from ._tables import BatchTable

_NUMERIC = ("bindings", "feasibility", "objective", "stop_reason", "violations", "residual_count",
            "worst_violation", "worst_tolerance", "recomputed_objective")
_DTYPES = {"bindings": np.int8, "feasibility": np.int8, "objective": np.int8, "stop_reason": np.int8,
           "violations": np.int64, "residual_count": np.int64, "worst_violation": np.float64,
           "worst_tolerance": np.float64, "recomputed_objective": np.float64}

# Problems a worker has received, by identity (a few, most recent last).
_WORKER_PROBLEMS: "collections.OrderedDict[str, _zkt.Problem]" = collections.OrderedDict()
_WORKER_PROBLEMS_KEPT = 4

_local_client = None


def _problem_on_worker(data: bytes, identity: str) -> _zkt.Problem:
    problem = _WORKER_PROBLEMS.get(identity)
    if problem is None:
        problem = _zkt.Problem.from_bytes(data, identity)  # raises if the identity differs
        _WORKER_PROBLEMS[identity] = problem
        while len(_WORKER_PROBLEMS) > _WORKER_PROBLEMS_KEPT:
            _WORKER_PROBLEMS.popitem(last=False)
    else:
        _WORKER_PROBLEMS.move_to_end(identity)
    return problem


def _verify_chunk(data: bytes, identity: str, rows: np.ndarray, states: np.ndarray, controls: np.ndarray,
                  claimed: np.ndarray, options: Dict[str, Any]) -> Tuple[np.ndarray, Dict[str, np.ndarray]]:
    problem = _problem_on_worker(data, identity)
    return rows, _zkt._verify_batch(problem, states, controls, claimed, **options)


def _candidate_arrays(candidate: Any) -> Tuple[np.ndarray, np.ndarray, float]:
    """(states, controls, claimed objective) of one candidate, or an exception saying why not."""
    if isinstance(candidate, _zkt.Candidate):
        states, controls, claimed = candidate.states, candidate.controls, candidate.claimed_objective
    elif isinstance(candidate, dict):
        states, controls, claimed = candidate["states"], candidate["controls"], candidate["claimed_objective"]
    else:
        states, controls, claimed = candidate
    states = np.asarray(states, dtype=np.float64)
    controls = np.asarray(controls, dtype=np.float64)
    if states.ndim != 2 or controls.ndim != 2:
        raise ValueError(f"states and controls must be 2-D, not of shapes {states.shape} and {controls.shape}")
    if isinstance(claimed, (str, bytes)) or np.ndim(claimed) != 0:
        raise TypeError("claimed_objective must be a number")
    return states, controls, float(claimed)


def _stack_at_once(first_row: int, chunk: Sequence[Any]):
    """The common chunk, triples of one shape, stacked by numpy in three calls; None otherwise."""
    if not all(type(c) is tuple and len(c) == 3 for c in chunk):
        return None
    try:
        states = np.asarray([c[0] for c in chunk], dtype=np.float64)
        controls = np.asarray([c[1] for c in chunk], dtype=np.float64)
        claimed = np.asarray([c[2] for c in chunk], dtype=np.float64)
    except (TypeError, ValueError):
        return None
    if states.ndim != 3 or controls.ndim != 3 or claimed.ndim != 1:
        return None
    return np.arange(first_row, first_row + len(chunk), dtype=np.int64), states, controls, claimed


def _chunk_groups(first_row: int, chunk: Sequence[Any], identity: str):
    """Stacks a chunk's candidates by shape; gives (rows, states, controls, claimed) groups and
    (row, message) errors."""
    stacked = _stack_at_once(first_row, chunk)
    if stacked is not None:
        return [stacked], []
    groups: Dict[Tuple[Tuple[int, ...], Tuple[int, ...]], List[Tuple[int, np.ndarray, np.ndarray, float]]] = {}
    errors: List[Tuple[int, str]] = []
    for offset, candidate in enumerate(chunk):
        row = first_row + offset
        try:
            if isinstance(candidate, _zkt.Candidate) and candidate.identity != identity:
                raise ValueError(f"the candidate claims the problem {candidate.identity}")
            states, controls, claimed = _candidate_arrays(candidate)
        except Exception as failure:  # a candidate that cannot be read is a row, not a lost batch
            errors.append((row, f"{type(failure).__name__}: {failure}"))
            continue
        groups.setdefault((states.shape, controls.shape), []).append((row, states, controls, claimed))
    stacked = []
    for members in groups.values():
        rows = np.fromiter((m[0] for m in members), dtype=np.int64, count=len(members))
        stacked.append((rows, np.stack([m[1] for m in members]), np.stack([m[2] for m in members]),
                        np.fromiter((m[3] for m in members), dtype=np.float64, count=len(members))))
    return stacked, errors


def _client(client):
    global _local_client
    if client is not None:
        return client
    from distributed import Client, LocalCluster, default_client
    try:
        return default_client()
    except ValueError:
        pass
    if _local_client is None:
        _local_client = Client(LocalCluster(processes=True, dashboard_address=None))
        atexit.register(_local_client.close)
    return _local_client


def verify_many(problem: _zkt.Problem, candidates: Iterable[Any], client: Any = None, *,
                abs_tol: Optional[float] = None, rel_tol: Optional[float] = None,
                deadline: Optional[float] = None, provider: Optional[str] = "clp",
                max_residuals: Optional[int] = None, chunk_size: Optional[int] = None) -> BatchTable:
    """Verifies every candidate against the problem on a Dask cluster; returns one BatchTable.

    Each candidate is a (states, controls, claimed_objective) triple, a dict with those keys or
    a zkt.Candidate. ``client`` is a distributed.Client; None uses the current client, or a
    local cluster of worker processes made on first use and kept for later calls. The options
    are zkt.verify's, the deadline counted per candidate.
    """
    client = _client(client)
    candidates = list(candidates)
    count = len(candidates)
    identity = problem.identity
    # A key of its own for each call: a hashed key shared with an earlier call's bytes can be
    # released by that call while this one uses it.
    data = client.scatter(problem.to_bytes(), broadcast=True, hash=False)
    if chunk_size is None:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        chunk_size = min(20000, max(256, math.ceil(count / (4 * workers))))
    options = dict(abs_tol=abs_tol, rel_tol=rel_tol, deadline=deadline, provider=provider,
                   max_residuals=max_residuals)

    futures = []
    errors: List[Tuple[int, str]] = []
    for start in range(0, count, chunk_size):
        groups, chunk_errors = _chunk_groups(start, candidates[start:start + chunk_size], identity)
        errors.extend(chunk_errors)
        for rows, states, controls, claimed in groups:
            futures.append(client.submit(_verify_chunk, data, identity, rows, states, controls, claimed, options,
                                         pure=False))

    columns = {name: np.zeros(count, dtype=dtype) for name, dtype in _DTYPES.items()}
    for name in ("worst_violation", "worst_tolerance", "recomputed_objective"):
        columns[name][:] = np.nan
    pieces: Dict[str, List[Tuple[np.ndarray, np.ndarray]]] = {"worst_field": [], "diagnostic": [], "error": []}
    for rows, result in client.gather(futures):
        for name in _NUMERIC:
            columns[name][rows] = result[name]
        for name in ("worst_field", "diagnostic"):
            pieces[name].append((rows, result[name]))
    if errors:
        pieces["error"].append((np.array([row for row, _ in errors], dtype=np.int64),
                                np.array([message for _, message in errors], dtype=str)))
    for name, parts in pieces.items():
        width = max([1] + [part.dtype.itemsize // 4 for _, part in parts])
        column = np.zeros(count, dtype=f"<U{width}")
        for rows, part in parts:
            column[rows] = part
        columns[name] = column
    return BatchTable(**columns)
