"""`cmake --install` into a prefix puts an importable package under it."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD


def test_installed_package_imports_and_verifies(tmp_path):
    cmake = shutil.which("cmake")
    if cmake is None or not (BUILD / "cmake_install.cmake").exists():
        pytest.skip("no configured build tree to install")
    subprocess.run([cmake, "--install", str(BUILD), "--prefix", str(tmp_path)], check=True, capture_output=True)
    packages = [p.parent for p in tmp_path.glob("lib/python3*/*-packages/zkt/__init__.py")]
    assert len(packages) == 1
    assert list(packages[0].glob("_zkt*.so")) and (packages[0] / "__init__.pyi").exists()
    script = ("import zkt, numpy as np; "
              "p = zkt.Problem.linear([[1.0]], [[1.0]], times=1, x0=[0.0]); "
              "print(zkt.__file__, zkt.verify(p, [[0.0], [1.0]], [[1.0]], 0.0).feasibility)")
    environment = dict(os.environ, PYTHONPATH=str(packages[0].parent))
    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True,
                         env=environment, cwd=tmp_path).stdout
    assert out.startswith(str(tmp_path)) and out.split()[-1] == "numerical_pass"
