"""The Python code (package, tests, examples, benchmarks, tools) follows the ruff rules configured
in pyproject.toml: pyflakes, pycodestyle's errors and warnings, sorted imports, 130 columns."""

import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECKED = ["python", "tests/python", "examples", "bench", "tools"]

needs_ruff = pytest.mark.skipif(shutil.which("ruff") is None, reason="ruff is not installed")


def ruff(*arguments, stdin=None):
    # Under the sanitizer run the interpreter has the sanitizer runtime preloaded; ruff must not inherit it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(["ruff", "check", "--no-cache", "--output-format", "concise", *arguments], cwd=ROOT,
                          input=stdin, capture_output=True, text=True, timeout=300, env=env)


@needs_ruff
def test_python_code_follows_the_ruff_rules():
    result = ruff(*CHECKED)
    assert result.returncode == 0, result.stdout + result.stderr


@needs_ruff
def test_the_rules_are_those_of_pyproject():
    """A file that breaks each rule family is refused, so the check above really runs them."""
    text = "import sys\nimport os\n\nx = undefined_name  \n" + "y = 1  # " + "z" * 130 + "\n"
    result = ruff("--stdin-filename", "python/ormixpy/probe.py", "-", stdin=text)
    assert result.returncode == 1
    for code in ("I001", "F401", "F821", "W291", "E501"):
        assert code in result.stdout, result.stdout
