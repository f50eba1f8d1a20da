"""Shared fixtures. The package is imported from the release build tree unless PYTHONPATH
already points at a build (scripts/test.sh sets it)."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("ZKT_BUILD_DIR", ROOT / "build" / "release"))
if not any((pathlib.Path(p) / "zkt" / "_types.py").exists() for p in sys.path if p):
    sys.path.insert(0, str(BUILD / "python"))

import zkt  # noqa: E402


@pytest.fixture(scope="session")
def cpp_identities():
    """Identities of the helper's problems, built directly through the C++ library."""
    helper = BUILD / "python" / "zkt_python_identity_helper"
    if not helper.exists():
        pytest.skip(f"{helper} is not built")
    lines = subprocess.run([str(helper)], check=True, capture_output=True, text=True).stdout.split("\n")
    return dict(line.split(" ", 1) for line in lines if line)


def fixture_problem() -> "zkt.Problem":
    """The benchmark tool's problem: x(k+1) = x(k) + u(k), u in [0, 1], x(0) = 0, x(2) = 1."""
    unit = zkt.HPolyhedron(np.array([[1.0], [-1.0]]), np.array([1.0, 0.0]), id="unit-control")
    model = zkt.Model(np.ones((2, 1, 1)), np.ones((2, 1, 1)))
    return zkt.Problem(model, [0.0, 1.0, 2.0], zkt.PointInitial([0.0]), zkt.ContinuousControls([unit, unit]),
                       [zkt.Domain.point([0.0]), zkt.Domain.unconstrained(1), zkt.Domain.point([1.0])],
                       zkt.LinearObjective([1.0]), identity="syn06-two-control-integrator")


VALID_STATES = np.array([[0.0], [0.25], [1.0]])
VALID_CONTROLS = np.array([[0.25], [0.75]])
VIOLATING_CONTROLS = np.array([[0.25], [1.25]])


@pytest.fixture(scope="session")
def fixture():
    return fixture_problem()
