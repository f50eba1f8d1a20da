"""verify_many on a real LocalCluster of two worker processes: 1000 candidates, one of them
malformed, come back as one table in order."""

import numpy as np
import pytest

import zkt
from conftest import VALID_CONTROLS, VALID_STATES, VIOLATING_CONTROLS

distributed = pytest.importorskip("distributed")
pytestmark = pytest.mark.skipif(not zkt.HAS_FORMATS, reason="built without the file formats")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_batch_of_1000_with_one_malformed_candidate(client, fixture):
    candidates = []
    for k in range(1000):
        controls = VIOLATING_CONTROLS if k % 3 == 0 else VALID_CONTROLS
        candidates.append((VALID_STATES, controls, 1.0))
    candidates[500] = (VALID_STATES, [["not", "numbers"]], 1.0)
    candidates[502] = {"states": VALID_STATES, "controls": VALID_CONTROLS, "claimed_objective": 1.5}
    table = zkt.dask.verify_many(fixture, candidates, client=client, chunk_size=128)

    assert len(table) == 1000
    assert "could not convert" in table.error[500] and (table.error != "").sum() == 1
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

    # The same rows as zkt.verify gives one at a time.
    for k in (0, 1, 502, 999):
        single = zkt.verify(fixture, *candidates[k] if isinstance(candidates[k], tuple) else
                            (VALID_STATES, VALID_CONTROLS, 1.5))
        row = table.row(k)
        assert (row["feasibility"], row["objective"]) == (single.feasibility, single.objective)
        assert row["violations"] == single.violation_count


def test_problem_arrives_once_per_worker_and_is_checked(client, fixture):
    for _ in range(3):  # calls one after another, each sending the problem again
        table = zkt.dask.verify_many(fixture, [(VALID_STATES, VALID_CONTROLS, 1.0)] * 8, client=client, chunk_size=2)
        assert (table.feasibility == zkt.Status.numerical_pass).all()
    kept = client.run(lambda: list(zkt.dask._WORKER_PROBLEMS))
    assert all(identities == [fixture.identity] for identities in kept.values())
    with pytest.raises(ValueError, match="identity mismatch"):
        zkt.Problem.from_bytes(fixture.to_bytes(), "zkt.problem.v1.sha256:" + "0" * 64)
