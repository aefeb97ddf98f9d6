"""The C++ tests have names that say what each case is, in CTest as in GoogleTest: a parameterised
case is named by its name generator (never its index or its printed bytes, "12-byte object <04-00 ...>",
which hold addresses and change from build to build), and a typed test by its type's name."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

READABLE = re.compile(r"[A-Za-z0-9_]+(/[A-Za-z0-9_]+)?\.[A-Za-z0-9_]+(/[A-Za-z0-9_]+|<[A-Za-z0-9_]+>)?")


def ctest_names():
    standin = os.environ.get("ORMIX_STANDIN_DIR")
    if not standin or shutil.which("ctest") is None:
        pytest.skip("no C++ build (ORMIX_STANDIN_DIR) or no ctest")
    build = pathlib.Path(standin).parent
    if not (build / "tests" / "cpp" / "CTestTestfile.cmake").exists():
        pytest.skip(f"the C++ tests are not built in {build}")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    result = subprocess.run(["ctest", "-N"], cwd=build, capture_output=True, text=True, timeout=300, env=env)
    assert result.returncode == 0, result.stderr
    return re.findall(r"^\s*Test\s+#\d+: (.+?)\s*$", result.stdout, re.MULTILINE)


def test_every_cpp_test_name_says_what_it_runs():
    names = ctest_names()
    assert len(names) > 100, names
    unreadable = [name for name in names if not READABLE.fullmatch(name)]
    assert not unreadable, f"{len(unreadable)} test names without a readable case name, e.g. {unreadable[:5]}"
    numbered = [name for name in names if re.search(r"/\d+$|<\d+>$", name)]
    assert not numbered, f"cases named by their index: {numbered[:5]}"


@pytest.mark.parametrize(
    "name, readable",
    [
        ("Cases/WideToInt.ParsesWholeTextOrThrows/refuses_12abc", True),
        ("EveryClass.SixteenBitValuesReachTheHostSignExtended<W314>", True),
        ("fuzz_replay.text_conversion", True),
        ("Codes/WritableColumnFactory.MakesTheWriterOfTheCodeOrNone/12-byte object <01-00 00-00 01-00 00-00 01-14 B6-3A>", False),
        ("EveryClass.SixteenBitValuesReachTheHostSignExtended<(anonymous namespace)::W314>", False),
    ],
)
def test_the_pattern_tells_names_apart(name, readable):
    assert bool(READABLE.fullmatch(name)) == readable
