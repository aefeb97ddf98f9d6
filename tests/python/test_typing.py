"""The package and the examples pass mypy --strict (configured in pyproject.toml), with the
module's type stub."""

import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_package_and_examples_are_clean_under_mypy(tmp_path):
    targets = [ROOT / "python" / "ormixpy", *sorted(ROOT.glob("examples/*/*.py"))]
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "pyproject.toml"), "--cache-dir",
         str(tmp_path / "cache"), *map(str, targets)],
        capture_output=True, text=True, timeout=600, cwd=ROOT, env={**os.environ, "MYPYPATH": str(ROOT / "python")})
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success: no issues found")


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_mypy_sees_the_layer_types(tmp_path):
    """A wrong use of the layer is an error for mypy, so the types are really checked."""
    script = tmp_path / "wrong.py"
    script.write_text(
        "import ormixpy\n"
        "model = ormixpy.open('m.json')\n"
        "model.parameters['p'].assign({}, extend=3)\n"
        "n: str = model.sets['S'].elements\n")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "pyproject.toml"), "--cache-dir",
         str(tmp_path / "cache"), str(script)],
        capture_output=True, text=True, timeout=600, cwd=ROOT, env={**os.environ, "MYPYPATH": str(ROOT / "python")})
    assert result.returncode == 1
    assert 'Argument "extend" to "assign" of "Parameter" has incompatible type' in result.stdout
    assert 'Incompatible types in assignment (expression has type "list[str]", variable has type "str")' \
        in result.stdout
