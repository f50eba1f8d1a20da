"""verify_many on a real LocalCluster of two worker processes: every row is what zkt.verify gives
for its candidate (options, claims and refusals included), in order, whatever kind the candidate
is (Python objects, candidate files read by the workers, dask arrays); residual tables written
by the workers; the problem arrives once per worker and is checked there."""

import glob
import json
import os
import pathlib

import numpy as np
import pytest

import zkt
from batch_rows import (array_candidates, assert_row, assert_rows_equal, assert_tables_equal, pick, random_arrays,
                        saved_candidates)
from conftest import VALID_CONTROLS, VALID_STATES, VIOLATING_CONTROLS, candidate_file, every_claim
from test_errors import misaligned

distributed = pytest.importorskip("distributed")
pytestmark = pytest.mark.skipif(not zkt.HAS_FORMATS, reason="built without the file formats")

STATUS_COLUMNS = ("bindings", "feasibility", "objective")


@pytest.fixture(scope="module")
def client():
    # No dashboard: the scheduler's HTTP server takes a port the system picks, never 8787, so
    # that runs side by side never meet.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, **zkt.dask._NO_DASHBOARD)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_the_cluster_has_no_dashboard_on_a_fixed_port(client):
    port = client.scheduler_info()["services"].get("dashboard")
    assert port != 8787


def unreadable_file(rng, folder, k):
    """The path of a candidate file zkt.load_candidate cannot read, of one of several kinds."""
    kind = rng.integers(5)
    path = folder / f"unreadable-{k}.json"
    if kind == 0:
        return folder / f"missing-{k}.json"
    if kind == 1:
        path.mkdir()
    elif kind == 2:
        path.write_text('{"format": "zkt.candidate/1", "states": [[0.0], [0.25]')  # truncated
    elif kind == 3:
        path.write_text(json.dumps({"format": "zkt.candidate/1", "states": "none"}))
    else:
        path.write_bytes(b"")
    return path


def random_candidates(problem, rng, tmp_path):
    """Triples, dicts, Candidates (built, and read with claims) and candidate files (as str,
    bytes or Path, some unreadable) of the fixture, some violating, some refused, some
    malformed, with random options and limits."""
    identity = problem.identity
    stranger = "zkt.problem.v1.sha256:" + "0" * 64
    candidates = []
    for k in range(70):
        states = VALID_STATES + pick(rng, [0.0, 0.0, 0.5]) * rng.standard_normal(VALID_STATES.shape)
        controls = pick(rng, [VALID_CONTROLS, VIOLATING_CONTROLS, np.array([[0.25], [np.nan]])])
        claimed = pick(rng, [1.0, 1.0 + 1e-6, float(states[-1, 0]), float("nan")])
        kind = k % 7
        if kind == 6:
            candidates.append(unreadable_file(rng, tmp_path, k))
        elif kind == 0:
            candidates.append((states, controls, claimed))
        elif kind == 1:
            candidates.append({"states": states.tolist(), "controls": controls, "claimed_objective": claimed})
        elif kind == 2:  # malformed in a way zkt.verify refuses with an exception
            candidates.append(pick(rng, [(states, [["not", "numbers"]], claimed), (states.ravel(), controls, claimed),
                                         (states.astype(np.float32), controls, claimed), (states, controls, "1.0"),
                                         (np.asfortranarray(np.hstack([states, states]))[:, :1], controls, claimed),
                                         (misaligned(states), controls, claimed), (states, controls)]))
        elif kind == 3:  # short or wide arrays: refused by the verifier, as findings
            candidates.append((states[:2], controls, claimed) if k % 2 else (np.hstack([states, states]), controls, claimed))
        else:
            options = {"assurance": pick(rng, ["numerical"] * 4 + ["validated"]),
                       "max_residuals": pick(rng, [0, 3, 7, 1000000]), "max_membership_queries": pick(rng, [0, 1000]),
                       "abs_tol": pick(rng, [None, 0.3, 1e-12]), "rel_tol": pick(rng, [None, 0.0, 1e-3]),
                       "deadline_ms": pick(rng, [None, 0, 600000])}
            subject = identity if rng.random() < 0.8 else stranger
            if kind == 4:
                candidates.append(zkt.Candidate(states, controls, claimed, identity=subject, **options))
            else:
                claims = every_claim(pick(rng, [identity] * 3 + [stranger]), lower=pick(rng, [0.5, "NaN", "-Infinity"]),
                                     upper=pick(rng, [2.0, 0.25]))
                if rng.random() < 0.5:
                    del claims["family"]
                path = tmp_path / f"candidate-{k}.json"
                loaded = candidate_file(path, states, controls, claimed, subject, claims, **options)
                # Read here, or by a worker from its path.
                candidates.append(pick(rng, [loaded, loaded, str(path), path, os.fsencode(path)]))
    return candidates


@pytest.mark.parametrize("options", [
    {},
    {"max_residuals": 5},
    {"abs_tol": 0.3, "rel_tol": 0.0, "max_membership_queries": 0, "assurance": "numerical"},
    {"identity": "zkt.problem.v1.sha256:" + "0" * 64, "deadline": 600.0},
], ids=["defaults", "max_residuals", "tolerances", "identity"])
def test_every_row_is_what_zkt_verify_gives(client, fixture, tmp_path, options):
    rng = np.random.default_rng(25)
    candidates = random_candidates(fixture, rng, tmp_path)
    table = zkt.dask.verify_many(fixture, candidates, client=client, chunk_size=16, **options)
    assert_rows_equal(table, fixture, candidates, options)
    # The draw reaches every kind of row (but a foreign identity, which ends every check at the bindings).
    assert (table.error != "").any() and (table.error == "").any()
    paths = [k for k, c in enumerate(candidates) if isinstance(c, (str, bytes, os.PathLike))]
    unread = [k for k in paths if table.error[k]]
    assert unread and len(unread) < len(paths)
    for k in unread:  # the error names the file
        assert table.error[k].startswith(f"FormatError: {os.fsdecode(candidates[k])}")
    if "identity" not in options:
        assert len(set(table.stop_reason.tolist())) > 1 and len(set(table.bindings.tolist())) > 1
        assert len(set(table.feasibility.tolist())) > 2
        # Triples name no problem, Candidates and files mostly do.
        assert set(table.candidate_names_problem[table.error == ""].tolist()) == {False, True}
    else:  # the call's identity is named for every candidate
        assert table.candidate_names_problem[table.error == ""].all()
    if not options:  # some verdicts pass at a tolerance, a stopped or refused one has none
        required = table.required_tolerance[table.error == ""]
        assert (required > 0).any() and (required == 0).any() and np.isnan(required).any()


def test_the_issue_cases(client, fixture, tmp_path):
    # max_residuals=5 stops zkt.verify with reason 2; a claimed bound of NaN makes bindings invalid_input.
    limited = zkt.dask.verify_many(fixture, [(VALID_STATES, VALID_CONTROLS, 1.0)], client=client, max_residuals=5)
    assert limited.stop_reason[0] == zkt.StopReason.limit and limited.residual_count[0] == 5
    claimed = candidate_file(tmp_path / "nan-bound.json", VALID_STATES, VALID_CONTROLS, 1.0, fixture.identity,
                             {"bounds": {"lower": {"value": "NaN", "subject": fixture.identity}}})
    row = zkt.dask.verify_many(fixture, [claimed], client=client).row(0)
    assert row["bindings"] == zkt.Status.invalid_input == zkt.verify(fixture, claimed).bindings


def test_vertex_hull_rows_with_the_provider(client, tmp_path):
    if not zkt.HAS_CLP:
        pytest.skip("built without CLP")
    hull = zkt.VertexHull(np.array([[0.0], [1.0]]), id="unit")
    problem = zkt.Problem.linear(np.eye(1), np.eye(1), times=2, x0=[0.0], control_set=hull)
    candidates = [(VALID_STATES, VALID_CONTROLS, 0.0), (VALID_STATES, VIOLATING_CONTROLS, 0.0),
                  zkt.Candidate(VALID_STATES, VALID_CONTROLS, 0.0, identity=problem.identity, max_membership_queries=1)]
    for options in ({}, {"max_membership_queries": 0}, {"provider": None}):
        table = zkt.dask.verify_many(problem, candidates, client=client, **options)
        assert_rows_equal(table, problem, candidates, options)


def test_a_dict_with_other_members_is_refused_not_read_in_part(client, fixture):
    candidates = [{"states": VALID_STATES, "controls": VALID_CONTROLS, "claimed_objective": 1.0, "abs_tol": 0.5}]
    table = zkt.dask.verify_many(fixture, candidates, client=client)
    assert table.error[0].startswith("ValueError: a candidate dict holds only") and "abs_tol" in table.error[0]
    assert table.feasibility[0] == zkt.Status.not_checked


def test_options_zkt_verify_refuses_raise_before_anything_is_sent(client, fixture):
    with pytest.raises(ValueError, match="max_residuals must be nonnegative"):
        zkt.dask.verify_many(fixture, [(VALID_STATES, VALID_CONTROLS, 1.0)], client=client, max_residuals=-1)
    with pytest.raises(ValueError, match="provider"):
        zkt.dask.verify_many(fixture, [(VALID_STATES, VALID_CONTROLS, 1.0)], client=client, provider="gurobi")


def test_batch_of_1000_in_order(client, fixture):
    candidates = []
    for k in range(1000):
        controls = VIOLATING_CONTROLS if k % 3 == 0 else VALID_CONTROLS
        candidates.append((VALID_STATES, controls, 1.0))
    candidates[500] = (VALID_STATES, [["not", "numbers"]], 1.0)
    candidates[502] = {"states": VALID_STATES, "controls": VALID_CONTROLS, "claimed_objective": 1.5}
    table = zkt.dask.verify_many(fixture, candidates, client=client, chunk_size=128)

    assert len(table) == 1000
    with pytest.raises(TypeError) as refused:
        zkt.verify(fixture, *candidates[500])
    assert table.error[500] == f"TypeError: {refused.value}" and (table.error != "").sum() == 1
    assert table.feasibility[500] == zkt.Status.not_checked
    rows = np.arange(1000)
    good = rows != 500
    violating = (rows % 3 == 0) & good
    assert (table.feasibility[violating] == zkt.Status.violation).all()
    assert (table.feasibility[good & ~violating] == zkt.Status.numerical_pass).all()
    assert (table.bindings[good] == zkt.Status.numerical_pass).all()
    assert (table.violations[violating] == 2).all() and table.violations[502] == 1  # its objective claim
    assert (table.violations[good & ~violating & (rows != 502)] == 0).all()
    assert set(table.worst_field[violating]) == {"dynamics[1][0]"}
    assert (table.worst_violation[violating] == 0.5).all()
    assert table.objective[502] == zkt.Status.violation and table.objective[503] == zkt.Status.numerical_pass
    assert (table.recomputed_objective[good] == 1.0).all() and (table.residual_count[good] == 10).all()
    # dynamics[1][0] is 0.5 off at scale 1.5, passing from t + 1.5 t >= 0.5 on; the exact candidates
    # pass at any tolerance; triples name no problem.
    assert np.allclose(table.required_tolerance[violating], 0.2, rtol=1e-15, atol=0)
    assert (table.required_tolerance[good & ~violating & (rows != 502)] == 0).all()
    assert np.isnan(table.required_tolerance[500]) and not table.candidate_names_problem.any()


def test_problem_arrives_once_per_worker_and_is_checked(client, fixture):
    for _ in range(3):  # calls one after another, each sending the problem again
        table = zkt.dask.verify_many(fixture, [(VALID_STATES, VALID_CONTROLS, 1.0)] * 8, client=client, chunk_size=2)
        assert (table.feasibility == zkt.Status.numerical_pass).all()
    kept = client.run(lambda: list(zkt.dask._WORKER_PROBLEMS))  # earlier tests' problems may come first
    assert all(identities.count(fixture.identity) == 1 and identities[-1] == fixture.identity
               for identities in kept.values())
    with pytest.raises(ValueError, match="identity mismatch"):
        zkt.Problem.from_bytes(fixture.to_bytes(), "zkt.problem.v1.sha256:" + "0" * 64)


# --- Candidate files, read by the workers ------------------------------------------------------

@pytest.mark.parametrize("options", [{}, {"abs_tol": 1e-12, "max_residuals": 3}, {"provider": None, "deadline": 0.0}],
                         ids=["defaults", "limits", "no-time"])
def test_file_rows_are_what_zkt_verify_gives_for_the_loaded_file(client, fixture, tmp_path, options):
    rng = np.random.default_rng(28)
    paths = saved_candidates(fixture, tmp_path / "run", 40, rng)
    paths[7] = unreadable_file(rng, tmp_path / "run", 7)
    paths[30] = tmp_path / "run" / "gone.json"
    table = zkt.dask.verify_many(fixture, paths, client=client, chunk_size=6, **options)
    assert_rows_equal(table, fixture, paths, options)
    assert table.error[30] == f"FormatError: {paths[30]}: file error: cannot open: No such file or directory"
    assert (table.error != "").sum() == 2
    # A glob gives the same rows, for its files in sorted order.
    pattern = zkt.dask.verify_many(fixture, str(tmp_path / "run" / "candidate-*.json"), client=client, **options)
    matched = sorted(glob.glob(str(tmp_path / "run" / "candidate-*.json")))
    assert len(pattern) == len(matched) == 40
    assert_rows_equal(pattern, fixture, matched, options)


def test_a_task_reading_many_files_gives_each_the_row_it_has_alone(client, fixture, tmp_path):
    """A task reads its files one after another, keeping the memory of each read for the next:
    still, whatever came before (larger or smaller files, other claims and options, files that
    fail), each row is its file's alone."""
    rng = np.random.default_rng(41)
    run = tmp_path / "run"
    paths = saved_candidates(fixture, run, 6, rng)
    document = json.loads(paths[0].read_text())
    plain = dict(document)
    del plain["problem"]
    wide = json.dumps(dict(document, **every_claim(fixture.identity)), indent=4096)  # some hundred kB

    def write(name, text):
        (run / name).write_text(text)
        return run / name

    paths[1:1] = [write("claims-spread-out.json", wide),              # a larger file after a smaller one
                  write("claims-cut.json", wide[:len(wide) // 2]),    # the same cut short, after it
                  unreadable_file(rng, run, 1),
                  write("names-none.json", json.dumps(plain)),
                  write("long.json", json.dumps(dict(document, states=[[0.0]] * 50))),
                  write("bad-row.json", json.dumps(dict(document, states=[[0.0], [0.25], "x"])))]
    paths.append(write("claims-spread-out-again.json", wide))
    table = zkt.dask.verify_many(fixture, paths, client=client, chunk_size=len(paths))  # one task
    assert_rows_equal(table, fixture, paths, {})
    assert (table.error != "").sum() == 3 and table.error[2].startswith(f"FormatError: {paths[2]}:")
    assert "syntax error" in table.error[2]
    assert not table.candidate_names_problem[4] and table.candidate_names_problem[1]


def test_tasks_reading_files_on_several_threads_at_once_give_the_rows_of_one(fixture, tmp_path):
    """A worker of several threads runs several file tasks at once, each reading with a memory of
    its own while the others run (the GIL released): each gives the rows it gives alone."""
    from concurrent.futures import ThreadPoolExecutor
    rng = np.random.default_rng(5)
    paths = saved_candidates(fixture, tmp_path / "run", 24, rng)
    paths[5] = unreadable_file(rng, tmp_path / "run", 5)
    large = tmp_path / "run" / "large.json"
    large.write_text(json.dumps(json.loads(paths[0].read_text()), indent=2048))
    paths.insert(12, large)
    orders = [[str(p) for p in np.roll(paths, k)] for k in range(8)]
    data, identity = fixture.to_bytes(), fixture.identity

    def rows(order):
        result = zkt.dask._verify_files(data, identity, range(len(order)), order, {}, None)
        return [tuple(_row_values(result, k)) for k in range(len(order))]

    alone = dict(zip(orders[0], rows(orders[0])))  # each order is another history for the readers
    with ThreadPoolExecutor(4) as pool:
        for order, got in zip(orders, pool.map(rows, orders)):
            for path, row in zip(order, got):
                assert _same(row, alone[path]), path


def _row_values(result, k):
    for name, column in result.items():
        yield str(column[0][column[1][k]]) if isinstance(column, tuple) else column[k].item()


def _same(a, b):
    return all(x == y or (isinstance(x, float) and np.isnan(x) and np.isnan(y)) for x, y in zip(a, b))


def test_paths_are_read_from_the_clients_working_directory(client, fixture, tmp_path, monkeypatch):
    saved_candidates(fixture, tmp_path / "run", 3, np.random.default_rng(1))
    monkeypatch.chdir(tmp_path)
    relative = ["run/candidate-0001.json", pathlib.Path("run") / "candidate-0002.json", b"run/candidate-0000.json"]
    table = zkt.dask.verify_many(fixture, relative, client=client)
    assert_rows_equal(table, fixture, relative, {})
    assert (table.error == "").all() and (table.bindings == zkt.Status.numerical_pass).sum() == 2
    one = zkt.dask.verify_many(fixture, "run/candidate-0002.json", client=client)
    assert len(one) == 1
    assert_row(one, 0, table.row(1))
    assert len(zkt.dask.verify_many(fixture, pathlib.Path("run") / "*.json", client=client)) == 3
    with pytest.raises(FileNotFoundError, match="no candidate file matches 'run/none-\\*.json'"):
        zkt.dask.verify_many(fixture, "run/none-*.json", client=client)


def test_files_that_refer_to_array_files_or_name_no_problem_are_read_on_the_workers(client, fixture, tmp_path):
    run = tmp_path / "run"
    (run / "arrays").mkdir(parents=True)
    np.save(run / "arrays" / "x.npy", VALID_STATES)
    np.save(run / "arrays" / "u.npy", VIOLATING_CONTROLS)
    np.save(run / "arrays" / "f4.npy", VALID_STATES.astype("<f4"))

    def write(name, states, controls, identity=None):
        document = {"format": "zkt.candidate/1", "states": states, "controls": controls, "original_objective": 1.0}
        if identity is not None:
            document["problem"] = identity
        (run / name).write_text(json.dumps(document))
        return run / name

    paths = [write("arrays.json", {"npy": "arrays/x.npy"}, {"npy": "arrays/u.npy"}, fixture.identity),
             write("unnamed.json", VALID_STATES.tolist(), VALID_CONTROLS.tolist()),
             write("unnamed-arrays.json", {"npy": "arrays/x.npy"}, VALID_CONTROLS.tolist()),
             write("bad-array.json", {"npy": "arrays/f4.npy"}, VALID_CONTROLS.tolist()),
             write("outside.json", {"npy": "../x.npy"}, VALID_CONTROLS.tolist())]
    for options in ({}, {"identity": "zkt.problem.v1.sha256:" + "3" * 64}):
        table = zkt.dask.verify_many(fixture, paths, client=client, chunk_size=2, **options)
        assert_rows_equal(table, fixture, paths, options)
    assert table.error[3].startswith(f"FormatError: {run / 'arrays' / 'f4.npy'}")  # the array file is named
    table = zkt.dask.verify_many(fixture, paths, client=client)
    assert table.feasibility.tolist()[:3] == [zkt.Status.violation, zkt.Status.numerical_pass,
                                              zkt.Status.numerical_pass]
    assert (table.bindings[:3] == zkt.Status.numerical_pass).all() and (table.error[3:] != "").all()


# --- Dask arrays, verified where their chunks are ----------------------------------------------

@pytest.mark.parametrize("options", [{}, {"abs_tol": 0.3, "rel_tol": 0.0}, {"max_residuals": 4, "assurance": "validated"},
                                     {"identity": "zkt.problem.v1.sha256:" + "2" * 64}],
                         ids=["defaults", "tolerances", "limits", "identity"])
def test_dask_array_rows_are_what_zkt_verify_gives(client, fixture, options):
    da = pytest.importorskip("dask.array")
    states, controls, claimed = random_arrays(np.random.default_rng(7), 50)
    expected = array_candidates(states, controls, claimed)
    # Chunks of uneven size, cut along the stages too, and claims cut otherwise: the batch
    # rechunks them alike, each piece once.
    X = da.from_array(states, chunks=((7, 13, 30), 2, 1))
    U = da.from_array(controls, chunks=((20, 30), 2, 1))
    for J in (da.from_array(claimed, chunks=25), claimed, claimed.tolist()):
        table = zkt.dask.verify_many(fixture, states=X, controls=U, claimed_objective=J, client=client, **options)
        assert_rows_equal(table, fixture, expected, options)
    if not options:
        assert {zkt.Status.numerical_pass, zkt.Status.violation, zkt.Status.invalid_input} <= set(table.feasibility)
    # Arrays name no problem unless the call gives an identity.
    assert (table.candidate_names_problem == ("identity" in options)).all()


def test_dask_arrays_of_another_horizon_are_findings_as_in_zkt_verify(client, fixture):
    da = pytest.importorskip("dask.array")
    states, controls, claimed = random_arrays(np.random.default_rng(8), 12, T=4)
    table = zkt.dask.verify_many(fixture, states=da.from_array(states, chunks=5), controls=da.from_array(controls, chunks=5),
                                 claimed_objective=da.from_array(claimed, chunks=5), client=client)
    assert_rows_equal(table, fixture, array_candidates(states, controls, claimed), {})
    assert (table.feasibility == zkt.Status.invalid_input).all()
    empty = zkt.dask.verify_many(fixture, states=da.zeros((0, 3, 1), chunks=1), controls=da.zeros((0, 2, 1), chunks=1),
                                 claimed_objective=np.zeros(0), client=client)
    assert len(empty) == 0 and empty.error.dtype.kind == "U"


def test_dask_arrays_zkt_verify_would_refuse_raise_before_anything_is_sent(client, fixture):
    da = pytest.importorskip("dask.array")
    X, U, J = da.zeros((4, 3, 1), chunks=2), da.zeros((4, 2, 1), chunks=2), da.ones(4, chunks=2)
    unknown = X[da.ones(4, chunks=2) > 0]  # chunks of unknown size
    cases = [
        ({"states": X.astype(np.float32)}, TypeError, "states must be a dask array of float64"),
        ({"controls": U.astype(">f8")}, TypeError, "controls must be a dask array of float64"),
        ({"states": X[:, :, 0]}, ValueError, "states must be a 3-D dask array"),
        ({"states": np.zeros((4, 3, 1))}, TypeError, "states must be a dask array .* not ndarray"),
        ({"controls": U[:3]}, ValueError, "the same number of candidates, not 4, 3 and 4"),
        ({"claimed_objective": np.ones(5)}, ValueError, "not 4, 4 and 5"),
        ({"claimed_objective": np.array(["1.0"] * 4)}, TypeError, "claimed_objective must be a 1-D array of numbers"),
        ({"claimed_objective": J[:, None]}, TypeError, "claimed_objective must be a 1-D array"),
        ({"states": unknown}, ValueError, "compute_chunk_sizes"),
        ({"claimed_objective": None}, TypeError, "takes candidates, or states, controls and claimed_objective"),
        ({"candidates": [(VALID_STATES, VALID_CONTROLS, 1.0)]}, TypeError, "not both"),
        ({"chunk_size": 2}, TypeError, "chunk_size is for lists and files"),
    ]
    for change, error, message in cases:
        arguments = dict({"states": X, "controls": U, "claimed_objective": J}, **change)
        with pytest.raises(error, match=message):
            zkt.dask.verify_many(fixture, client=client, **arguments)
    with pytest.raises(TypeError, match="needs candidates"):
        zkt.dask.verify_many(fixture, client=client)


# --- Residual tables, written by the workers ---------------------------------------------------

def test_residual_tables_are_written_where_the_candidates_are_verified(client, fixture, tmp_path):
    da = pytest.importorskip("dask.array")
    rng = np.random.default_rng(3)
    options = {"max_residuals": 7}
    mixed = random_candidates(fixture, rng, tmp_path)
    table = zkt.dask.verify_many(fixture, mixed, client=client, chunk_size=16, residual_tables=tmp_path / "mixed",
                                 **options)
    assert_rows_equal(table, fixture, mixed, options)
    assert_tables_equal(tmp_path / "mixed", fixture, mixed, options)

    paths = saved_candidates(fixture, tmp_path / "run", 20, rng) + [tmp_path / "run" / "gone.json"]
    zkt.dask.verify_many(fixture, paths, client=client, chunk_size=6, residual_tables=str(tmp_path / "files"))
    assert_tables_equal(tmp_path / "files", fixture, paths, {})
    assert len(glob.glob(str(tmp_path / "files" / "*.npz"))) == 4

    states, controls, claimed = random_arrays(rng, 30)
    zkt.dask.verify_many(fixture, states=da.from_array(states, chunks=8), controls=da.from_array(controls, chunks=8),
                         claimed_objective=claimed, client=client, residual_tables=tmp_path / "arrays")
    assert_tables_equal(tmp_path / "arrays", fixture, array_candidates(states, controls, claimed), {})
    assert sorted(os.listdir(tmp_path / "arrays")) == [f"rows-{k:012d}.npz" for k in (0, 8, 16, 24)]


# --- Chunks that fail as a whole ---------------------------------------------------------------

def test_a_chunk_that_fails_gives_each_of_its_rows_the_error(client, fixture, tmp_path):
    da = pytest.importorskip("dask.array")
    blocked = tmp_path / "a-file"
    blocked.write_text("")
    candidates = [(VALID_STATES, VALID_CONTROLS, 1.0)] * 5 + [(VALID_STATES, [["x"]], 1.0)]
    table = zkt.dask.verify_many(fixture, candidates, client=client, residual_tables=blocked / "tables")
    for k in range(5):
        assert table.error[k].startswith(f"OSError: residual tables not written to {blocked / 'tables'}/rows-000000000000.npz")
        assert table.feasibility[k] == zkt.Status.not_checked and table.residual_count[k] == 0
        assert np.isnan(table.worst_violation[k]) and table.worst_field[k] == ""
    assert table.error[5].startswith("TypeError")  # refused in the client, as ever
    states, controls, claimed = random_arrays(np.random.default_rng(1), 12)
    arrays = zkt.dask.verify_many(fixture, states=da.from_array(states, chunks=4), controls=da.from_array(controls, chunks=4),
                                  claimed_objective=claimed, client=client, residual_tables=blocked)
    assert all(error.startswith(f"OSError: residual tables not written to {blocked}/rows-") for error in arrays.error)


def test_a_problem_that_changed_on_the_way_verifies_nothing(client, fixture, tmp_path, monkeypatch):
    # A problem no worker holds yet, whose bytes arrive as another problem's.
    problem = zkt.Problem.linear(np.eye(1), np.eye(1), times=2, x0=[0.125])
    original = zkt.Problem.to_bytes
    monkeypatch.setattr(zkt.Problem, "to_bytes", lambda self: original(fixture))
    paths = saved_candidates(problem, tmp_path / "run", 3, np.random.default_rng(2))
    table = zkt.dask.verify_many(problem, paths + [(VALID_STATES, VALID_CONTROLS, 1.0)], client=client)
    assert all(error.startswith("ValueError: problem identity mismatch: expected " + problem.identity)
               for error in table.error)
