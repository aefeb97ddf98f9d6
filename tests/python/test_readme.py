"""The README's commands run as written, in the order written.

Every ```python block runs as a script from an empty folder (not the checkout), against the module
this suite tests. The ```sh blocks of the section "Installing on another machine" run in order in a
copy of the checkout's files, as a user would type them: they make a virtual environment, build and
install the package into it and check the installation with the environment's own interpreter.
Blocks of other kinds (```text, the ./dev commands) are shown, not run here; ./dev itself is run by CI.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
INSTALL_SECTION = "Installing on another machine"


def fenced_blocks(text: str) -> list[tuple[str, str, str]]:
    """(section heading, info string, body) of every fenced block, in order."""
    blocks, section, lang, body = [], "", None, []
    for line in text.splitlines():
        if lang is None:
            if line.startswith("#"):
                section = line.lstrip("#").strip()
            m = re.match(r"^```(\S*)\s*$", line)
            if m:
                lang, body = m.group(1), []
        elif line.startswith("```"):
            blocks.append((section, lang, "\n".join(body) + "\n"))
            lang = None
        else:
            body.append(line)
    assert lang is None, "README.md has a fenced block that is never closed"
    return blocks


BLOCKS = fenced_blocks(README.read_text(encoding="utf-8"))
PYTHON_BLOCKS = [(s, b) for s, lang, b in BLOCKS if lang == "python"]
INSTALL_BLOCKS = [b for s, lang, b in BLOCKS if lang == "sh" and s == INSTALL_SECTION]


def test_fenced_blocks_are_read_as_written():
    text = "# A\n```python\nx = 1\n```\n## B\n```sh\necho hi\n```\n```\nplain\n```\n"
    assert fenced_blocks(text) == [("A", "python", "x = 1\n"), ("B", "sh", "echo hi\n"), ("B", "", "plain\n")]
    with pytest.raises(AssertionError, match="never closed"):
        fenced_blocks("```python\nx = 1\n")


def test_readme_has_python_examples_and_install_commands():
    assert PYTHON_BLOCKS, "README.md should show Python examples in ```python blocks"
    assert INSTALL_BLOCKS, f"README.md should give the commands of '{INSTALL_SECTION}' in ```sh blocks"


@pytest.mark.parametrize("section,code", PYTHON_BLOCKS,
                         ids=[f"{i}-{s.split()[0].lower() if s else 'top'}" for i, (s, _) in enumerate(PYTHON_BLOCKS)])
def test_python_block_runs_from_any_folder(section, code, tmp_path):
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                            timeout=300, env=os.environ.copy())
    assert result.returncode == 0, f"README block of '{section}' failed:\n{code}\n{result.stderr}"
    assert result.stderr == "", f"README block of '{section}' wrote to stderr:\n{result.stderr}"


def expected_outputs(script: str) -> list[str]:
    """The outputs a block promises, in comments of the form `# prints: TEXT`."""
    return re.findall(r"#\s*prints:\s*(.+)$", script, flags=re.MULTILINE)


def copy_checkout(dest: pathlib.Path) -> None:
    """The checkout's tracked and untracked-but-not-ignored files, as a clone would have them."""
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                           capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, files):
        src = ROOT / name
        if src.is_file():
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(src, dest / name)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the build tools do not run with the sanitizer runtime preloaded")
@pytest.mark.skipif(shutil.which("git") is None, reason="needs git to list the checkout's files")
def test_install_commands_build_and_check_the_package(tmp_path):
    work = tmp_path / "ormixpy"
    copy_checkout(work)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ORMIX_STANDIN_DIR")}
    # No package index is reachable here: everything the build needs comes from the system's
    # packages, which the commands' virtual environment sees.
    env["PIP_NO_INDEX"] = "1"
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    if shutil.which("ccache"):
        env.update(CMAKE_CXX_COMPILER_LAUNCHER="ccache", CMAKE_C_COMPILER_LAUNCHER="ccache",
                   CCACHE_BASEDIR=str(work), CCACHE_NOHASHDIR="1")
    script = "set -e\n" + "".join(INSTALL_BLOCKS)
    result = subprocess.run(["bash", "-c", script], cwd=work, capture_output=True, text=True, timeout=1800,
                            env=env)
    assert result.returncode == 0, f"{script}\nstdout:\n{result.stdout[-4000:]}\nstderr:\n{result.stderr[-4000:]}"
    for expected in expected_outputs(script):
        assert expected.strip() in result.stdout, f"expected {expected!r} in:\n{result.stdout[-4000:]}"
    # The installed package is used, not the checkout: the module lies in the environment.
    where = subprocess.run([str(work / ".venv/bin/python"), "-c", "import ormixpy_cpp; print(ormixpy_cpp.__file__)"],
                           cwd=tmp_path, capture_output=True, text=True, env=env, timeout=60)
    assert where.returncode == 0, where.stderr
    assert str(work / ".venv") in where.stdout
