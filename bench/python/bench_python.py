"""Speed figures of the Python package, each measured within this one run:

1. call overhead: zkt.verify on the benchmark fixture over the same verify_to_table call made
   from C++ in a loop (target: at most 1 microsecond);
2. n = 8, m = 4, T = 10000 with H-polyhedron sets: zkt.verify, and zkt.verify with every residual
   column but the names read (violation, scale, tolerance, satisfied), over the numpy reference
   of the same rows (numpy_peer.py; target: at most 0.5);
3. zkt.dask.verify_many on local clusters of w = 1, 2, 4, 8 worker processes against a loop of
   zkt.verify in this process: T = 2000 candidates read from files by the workers (target:
   at least 0.8 w times the loop's candidates per second) and fixture-sized candidates from
   dask arrays the workers hold (target: at least 0.5 w).

Run through scripts/bench.sh (its Python step), or with PYTHONPATH pointing at a build's
python folder: python3 bench/python/bench_python.py [--skip-dask | --only-dask] [--workers 1,2,4,8]
"""

import argparse
import os
import pathlib
import sys
import time

# One thread for numpy's matrix products, as zkt.verify has one: a figure of the same work on
# the same core, which other load on the machine does not swing by the number of idle cores.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import numpy_peer  # noqa: E402
import zkt  # noqa: E402


def best(function, repeats):
    """Smallest of `repeats` timings: other work on the machine only ever adds time."""
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return min(times)


def fixture():
    unit = zkt.HPolyhedron(np.array([[1.0], [-1.0]]), np.array([1.0, 0.0]), id="unit-control")
    problem = zkt.Problem(zkt.Model(np.ones((2, 1, 1)), np.ones((2, 1, 1))), [0.0, 1.0, 2.0], zkt.PointInitial([0.0]),
                          [unit, unit], [zkt.Domain.point([0.0]), zkt.Domain.unconstrained(1), zkt.Domain.point([1.0])],
                          zkt.LinearObjective([1.0]), identity="syn06-two-control-integrator")
    return problem, np.array([[0.0], [0.25], [1.0]]), np.array([[0.25], [0.75]]), 1.0


def call_overhead():
    problem, states, controls, claimed = fixture()
    calls = 20000

    def python_loop():
        verify = zkt.verify
        for _ in range(calls):
            verify(problem, states, controls, claimed)

    python_s, cpp_s = [], []
    for _ in range(7):  # interleaved, so that a busy spell falls on both
        python_s.append(best(python_loop, 1) / calls)
        cpp_s.append(zkt._zkt._time_verify_trajectory(problem, states, controls, claimed, calls) / calls)
    python_call, cpp_call = min(python_s), min(cpp_s)
    overhead = (python_call - cpp_call) * 1e6
    print(f"call overhead: zkt.verify {python_call * 1e6:.2f} us, verify_to_table from C++ {cpp_call * 1e6:.2f} us, "
          f"overhead {overhead:.2f} us (target <= 1 us: {'met' if overhead <= 1.0 else 'missed'})")


def polyhedron_problem(n=8, m=4, T=10000, seed=7):
    rng = np.random.default_rng(seed)
    A = 0.95 * np.eye(n) + 0.01 * rng.standard_normal((n, n))
    B = 0.1 * rng.standard_normal((n, m))
    Hx, hx = np.vstack([np.eye(n), -np.eye(n)]), np.full(2 * n, 50.0)
    Hu, hu = np.vstack([np.eye(m), -np.eye(m)]), np.full(2 * m, 1.0)
    x0 = rng.uniform(-1.0, 1.0, n)
    c = rng.standard_normal(n)
    U = rng.uniform(-1.0, 1.0, (T, m))
    X = np.empty((T + 1, n))
    X[0] = x0
    for k in range(T):
        X[k + 1] = A @ X[k] + B @ U[k]
    problem = zkt.Problem.linear(A, B, times=T, x0=x0, state_set=zkt.HPolyhedron(Hx, hx, id="state-box"),
                                 control_set=zkt.HPolyhedron(Hu, hu, id="control-box"),
                                 objective=zkt.LinearObjective(c))
    return problem, (A, B, x0, Hx, hx, Hu, hu, c), X, U, float(c @ X[-1])


def against_numpy():
    problem, data, X, U, claimed = polyhedron_problem()
    result = zkt.verify(problem, X, U, claimed)
    peer = numpy_peer.check(*data, X, U, claimed)
    table = result.residuals
    n, m, T = 8, 4, U.shape[0]
    expected = n + (T + 1) * 2 * n + T * 2 * m + T * n + 1
    assert len(table) == expected, (len(table), expected)
    dynamics = np.char.startswith(table.field, "dynamics")
    np.testing.assert_allclose(table.violation[dynamics], peer[3][0].ravel(), rtol=1e-9, atol=1e-12)
    def read_columns():
        residuals = zkt.verify(problem, X, U, claimed).residuals
        return residuals.violation, residuals.scale, residuals.tolerance, residuals.satisfied

    zkt_s, read_s, numpy_s = [], [], []
    for _ in range(5):  # interleaved, so that a busy spell falls on each
        zkt_s.append(best(lambda: zkt.verify(problem, X, U, claimed), 3))
        read_s.append(best(read_columns, 3))
        numpy_s.append(best(lambda: numpy_peer.check(*data, X, U, claimed), 3))
    ratio, read_ratio = min(zkt_s) / min(numpy_s), min(read_s) / min(numpy_s)
    print(f"n=8 m=4 T=10000 H-polyhedra ({len(table)} rows): zkt.verify {min(zkt_s) * 1e3:.2f} ms "
          f"(ratio {ratio:.2f}), with its columns read {min(read_s) * 1e3:.2f} ms (ratio {read_ratio:.2f}), "
          f"numpy reference {min(numpy_s) * 1e3:.2f} ms (target <= 0.5: {'met' if read_ratio <= 0.5 else 'missed'})")


# glibc's thresholds for handing memory back to the system and for mapping large blocks: Dask's
# nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536, which also fixes the mmap threshold at
# 128 kB, so that a block of a candidate file's size is mapped and its pages faulted in afresh
# each time. The batch reads a task's files with one reader that keeps its memory, so that the
# raised thresholds should gain nothing: the run with them shows whether that still holds.
RAISED_MALLOC_THRESHOLDS = {"MALLOC_TRIM_THRESHOLD_": 16 << 20, "MALLOC_MMAP_THRESHOLD_": 16 << 20}


def dask_client(workers, environ=None):
    """A local cluster of `workers` worker processes of one thread each, and its client; the
    workers start with `environ` added to Dask's own variables."""
    import dask
    import distributed
    spawn = dict(dask.config.get("distributed.nanny.pre-spawn-environ"), **(environ or {}))
    with dask.config.set({"distributed.nanny.pre-spawn-environ": spawn}):
        cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                           **zkt.dask._NO_DASHBOARD)
    return cluster, distributed.Client(cluster)


def horizon_problem(n=4, m=2, T=2000, seed=3):
    """n = 4, m = 2, T = 2000 with box sets: the issue's long candidates."""
    rng = np.random.default_rng(seed)
    A = 0.95 * np.eye(n) + 0.01 * rng.standard_normal((n, n))
    B = 0.1 * rng.standard_normal((n, m))
    box = lambda d, r, name: zkt.HPolyhedron(np.vstack([np.eye(d), -np.eye(d)]), np.full(2 * d, r), id=name)
    x0 = rng.uniform(-1.0, 1.0, n)
    c = rng.standard_normal(n)
    problem = zkt.Problem.linear(A, B, times=T, x0=x0, state_set=box(n, 50.0, "state-box"),
                                 control_set=box(m, 1.0, "control-box"), objective=zkt.LinearObjective(c))
    return problem, A, B, x0, c


def write_candidate_files(folder, count, seed=4):
    """`count` candidate files of horizon_problem, a quarter with a control out of its box."""
    problem, A, B, x0, c = horizon_problem()
    rng = np.random.default_rng(seed)
    T, m = problem.horizon, problem.dimensions[1]
    paths = []
    for first in range(0, count, 500):
        k = min(500, count - first)
        U = rng.uniform(-1.0, 1.0, (k, T, m))
        U[::4, T // 2, 0] = 1.5
        X = np.empty((k, T + 1, len(x0)))
        X[:, 0] = x0
        for t in range(T):
            X[:, t + 1] = X[:, t] @ A.T + U[:, t] @ B.T
        for i in range(k):
            path = os.path.join(folder, f"candidate-{first + i:06d}.json")
            zkt.Candidate(X[i], U[i], float(c @ X[i, -1]), identity=problem.identity).save(path)
            paths.append(path)
    return problem, paths


def scaling(label, loop, batch, workers, repeats, target, environ=None):
    """For each worker count w: candidates per second of batch(client, w) against loop() in
    this process, the two timed in turn `repeats` times on the same cluster and each taken at
    its best (other work on the machine only ever adds time); a line each, and whether every
    w meets target * w. loop() and batch() return the number of candidates they verified."""
    met = True
    figures = {}
    for w in workers:
        cluster, client = dask_client(w, environ)
        with cluster, client:
            batch(client, w, warm=True)
            loop_s, batch_s = [], []
            for _ in range(repeats):
                started = time.perf_counter()
                loop_count = loop()
                loop_s.append(time.perf_counter() - started)
                started = time.perf_counter()
                batch_count = batch(client, w, warm=False)
                batch_s.append(time.perf_counter() - started)
        one, many = loop_count / min(loop_s), batch_count / min(batch_s)
        ratio = many / one
        ok = ratio >= target * w
        met = met and ok
        figures[w] = (one, many)
        print(f"  {label}, {w} worker{'s' if w > 1 else ' '}: {many:11,.0f} candidates/s, one process {one:9,.0f}/s: "
              f"{ratio:5.2f} x = {ratio / w:.2f} w (target >= {target} w: {'met' if ok else 'missed'}; "
              f"load {os.getloadavg()[0]:.1f})", flush=True)
    return met, figures


def dask_scaling(workers, file_count=4000, tiny_per_worker=1_000_000, repeats=3):
    """zkt.dask.verify_many against a zkt.verify loop in one process, for w worker processes:
    T = 2000 candidates read from files by the workers (target 0.8 w), and fixture-sized
    candidates from dask arrays held by the workers (target 0.5 w)."""
    import tempfile
    import dask.array as da
    import distributed

    print(f"dask scaling, worker processes of one thread (load average {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores):", flush=True)
    with tempfile.TemporaryDirectory(prefix="zkt-bench-") as folder:
        problem, paths = write_candidate_files(folder, file_count)
        size = sum(os.path.getsize(p) for p in paths[:100]) / 100
        print(f"  T=2000 n=4 m=2 candidate files of {size / 1e3:.0f} kB, read by the workers; one process: "
              f"zkt.verify(problem, zkt.load_candidate(path)) in a loop", flush=True)

        def file_loop():
            for path in paths:
                zkt.verify(problem, zkt.load_candidate(path))
            return len(paths)

        def files(client, w, warm):
            table = zkt.dask.verify_many(problem, paths[:8 * w] if warm else paths, client=client)
            assert warm or int((table.violations > 0).sum()) == (file_count + 3) // 4
            return len(table)

        files_met, _ = scaling("T=2000 files", file_loop, files, workers, repeats, 0.8)
        print("  the same, the workers started with glibc's trim and mmap thresholds at 16 MiB "
              "(MALLOC_TRIM_THRESHOLD_, MALLOC_MMAP_THRESHOLD_)", flush=True)
        raised_met, _ = scaling("T=2000 files", file_loop, files, workers, repeats, 0.8, RAISED_MALLOC_THRESHOLDS)

    tiny, states, controls, claimed = fixture()
    violating = controls.copy()
    violating[1, 0] = 1.25
    calls = 200000
    print(f"  fixture-sized candidates (T=2, n=1), {tiny_per_worker:,} a worker in dask arrays the workers hold; "
          "one process: zkt.verify(problem, states, controls, claimed) in a loop", flush=True)

    def tiny_loop():
        verify = zkt.verify
        for k in range(calls):
            verify(tiny, states, violating if k % 2 else controls, claimed)
        return calls

    held = {}

    def arrays(client, w, warm):
        count = w * tiny_per_worker
        if warm:  # made and kept on the workers: nothing of them is in this process
            chunk = count // (4 * w)
            index = da.arange(count, chunks=chunk)
            X = da.zeros((count, 3, 1), chunks=(chunk, 3, 1)) + states
            U = da.where((index % 2 == 1)[:, None, None], violating, controls).rechunk((chunk, 2, 1))
            J = da.full(count, claimed, chunks=chunk)
            held["arrays"] = client.persist([X, U, J])
            distributed.wait(held["arrays"])
        X, U, J = held["arrays"]
        table = zkt.dask.verify_many(tiny, states=X, controls=U, claimed_objective=J, client=client)
        assert int((table.violations > 0).sum()) == count // 2
        return count

    arrays_met, _ = scaling("tiny dask arrays", tiny_loop, arrays, workers, repeats, 0.5)
    print(f"dask scaling: files target {'met' if files_met else 'missed'} (with the thresholds raised: "
          f"{'met' if raised_met else 'missed'}), dask arrays target "
          f"{'met' if arrays_met else 'missed'} (load average {os.getloadavg()[0]:.1f})", flush=True)


def wire_bytes(result):
    """Bytes of a batch call's rows as they travel: numeric columns, texts and their codes."""
    total = 0
    for value in result.values():
        parts = value if isinstance(value, tuple) else (value,)
        total += sum(part.nbytes for part in parts if isinstance(part, np.ndarray))
    return total


def cluster_plan_figures(repeats=3):
    """The figures docs/cluster.md plans 10^9 candidates with: bytes a candidate (in, on the
    wire, in the client's table, in residual tables), the cost of a task to the scheduler, and
    the rows a second the client takes in."""
    import tempfile

    print(f"cluster plan figures (load average {os.getloadavg()[0]:.1f}):", flush=True)
    tiny, states, controls, claimed = fixture()
    K = 100000
    tiny_rows = zkt._zkt._verify_batch(tiny, np.repeat(states[None], K, 0), np.repeat(controls[None], K, 0),
                                       np.full(K, claimed))
    with tempfile.TemporaryDirectory(prefix="zkt-bench-") as folder:
        problem, paths = write_candidate_files(folder, 100)
        n, m, _ = problem.dimensions
        T = problem.horizon
        file_bytes = sum(os.path.getsize(p) for p in paths) / len(paths)
        long_rows = zkt._zkt._verify_files(problem, paths, residuals=True)
        residuals = long_rows.pop("residuals")
        with open(os.path.join(folder, "tables.npz"), "wb") as out:
            np.savez(out, **residuals)
        table_bytes = os.path.getsize(os.path.join(folder, "tables.npz")) / len(paths)
        print(f"  bytes a candidate: T=2000 n=4 m=2 file {file_bytes / 1e3:.0f} kB, the same as arrays "
              f"{8 * ((T + 1) * n + T * m + 1) / 1e3:.0f} kB, its residual tables {table_bytes / 1e3:.0f} kB "
              f"({residuals['violation'].size // len(paths)} residuals); fixture-sized arrays 48 B", flush=True)
        print(f"  bytes a row sent to the client: {wire_bytes(long_rows) / len(paths):.0f} (T=2000), "
              f"{wire_bytes(tiny_rows) / K:.0f} (fixture-sized)", flush=True)
        tiny_tables = zkt._zkt._verify_batch(tiny, np.repeat(states[None], 10000, 0), np.repeat(controls[None], 10000, 0),
                                             np.full(10000, claimed), residuals=True)["residuals"]
        with open(os.path.join(folder, "tiny.npz"), "wb") as out:
            np.savez(out, row=np.arange(10000), **tiny_tables)
        from zkt.dask import _TableBuilder
        long_table = _TableBuilder(len(paths))
        long_table.put(range(len(paths)), long_rows)
        long_table = long_table.table()
        print(f"  bytes a T=2000 row of the client's table: "
              f"{sum(getattr(long_table, c).nbytes for c in long_table.COLUMNS) / len(paths):.0f}; "
              f"residual tables a fixture-sized candidate: {os.path.getsize(os.path.join(folder, 'tiny.npz')) / 1e4:.0f} B",
              flush=True)
        # T=2000 candidates as arrays, verified in one batch call in this process.
        loaded = [zkt.load_candidate(p) for p in paths]
        X, U = np.stack([c.states for c in loaded]), np.stack([c.controls for c in loaded])
        J = np.array([c.claimed_objective for c in loaded])
        batch_s = best(lambda: zkt._zkt._verify_batch(problem, X, U, J), repeats)
        print(f"  T=2000 arrays in one batch call (one thread): {len(paths) / batch_s:,.0f} candidates/s", flush=True)

        # The client's side: rows a second it puts into the table, and its bytes a row.
        chunks = 40
        started = time.perf_counter()
        builder = _TableBuilder(chunks * K)
        for c in range(chunks):
            builder.put(range(c * K, (c + 1) * K), tiny_rows)
        table = builder.table()
        ingest = chunks * K / (time.perf_counter() - started)
        row_bytes = sum(getattr(table, name).nbytes for name in table.COLUMNS) / len(table)
        print(f"  the client: {ingest:,.0f} rows/s into the table, {row_bytes:.0f} B a row of the table "
              "(fixture-sized: the width of a text column is its longest text)", flush=True)
        del table, builder

        # A task's cost: fixture-sized candidate files, a task each against one task for all.
        for i in range(400):
            zkt.Candidate(states, controls, claimed, identity=tiny.identity).save(os.path.join(folder, f"tiny-{i}.json"))
        tiny_paths = [os.path.join(folder, f"tiny-{i}.json") for i in range(400)]
        for w in (1, 4):
            cluster, client = dask_client(w)
            with cluster, client:
                zkt.dask.verify_many(tiny, tiny_paths, client=client, chunk_size=1)
                each, all_at_once = [], []
                for _ in range(repeats):
                    started = time.perf_counter()
                    zkt.dask.verify_many(tiny, tiny_paths, client=client, chunk_size=1)
                    each.append(time.perf_counter() - started)
                    started = time.perf_counter()
                    zkt.dask.verify_many(tiny, tiny_paths, client=client, chunk_size=len(tiny_paths))
                    all_at_once.append(time.perf_counter() - started)
                started = time.perf_counter()
                zkt.dask.verify_many(tiny, tiny_paths[:1], client=client)
                call = time.perf_counter() - started
            per_task = (min(each) - min(all_at_once)) / (len(tiny_paths) - 1)
            print(f"  a task costs {per_task * 1e3:.2f} ms of batch time with {w} worker{'s' if w > 1 else ''} "
                  f"(400 tasks against one); a call of one candidate takes {call * 1e3:.1f} ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--skip-dask", action="store_true")
    parser.add_argument("--only-dask", action="store_true")
    parser.add_argument("--workers", default="1,2,4,8", help="worker counts of the dask figures")
    arguments = parser.parse_args()
    if not arguments.only_dask:
        call_overhead()
        against_numpy()
    if not arguments.skip_dask:
        dask_scaling([int(w) for w in arguments.workers.split(",")])
        cluster_plan_figures()


if __name__ == "__main__":
    main()
