"""The package agrees with the zkt command on the examples: the same identities as
`zkt identity`, and verification dicts equal to the `zkt verify --json` documents."""

import json
import subprocess

import pytest

import zkt
from conftest import BUILD, ROOT, fixture_problem

COMMAND = BUILD / "cli" / "zkt"
EXAMPLES = ROOT / "examples"
CASES = [(name, candidate) for name, candidates in
         [("benchmark", ["valid", "violating"]), ("double-integrator", ["feasible", "infeasible"]),
          ("quadrotor", ["feasible", "infeasible"])] for candidate in candidates]

pytestmark = pytest.mark.skipif(not COMMAND.exists() or not zkt.HAS_FORMATS,
                                reason="the zkt command or the file formats are not built")


def command(*arguments):
    return subprocess.run([str(COMMAND), *map(str, arguments)], capture_output=True, text=True)


@pytest.mark.parametrize("name", sorted({name for name, _ in CASES}))
def test_identity_equals_the_command(name):
    path = EXAMPLES / name / "problem.json"
    assert zkt.load_problem(path).identity == command("identity", path).stdout.strip()


def test_benchmark_example_is_the_fixture_built_from_python():
    assert fixture_problem().identity == command("identity", EXAMPLES / "benchmark" / "problem.json").stdout.strip()


@pytest.mark.parametrize("name, candidate", CASES, ids=[f"{n}-{c}" for n, c in CASES])
def test_verification_equals_the_json_document(name, candidate):
    problem_path = EXAMPLES / name / "problem.json"
    candidate_path = EXAMPLES / name / f"{candidate}.json"
    document = json.loads(command("verify", problem_path, candidate_path, "--json").stdout)
    result = zkt.verify(zkt.load_problem(problem_path), zkt.load_candidate(candidate_path))
    assert result.to_dict() == document
    expected = zkt.Status.numerical_pass if candidate in ("valid", "feasible") else zkt.Status.violation
    assert result.feasibility == expected
