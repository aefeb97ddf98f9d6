"""The layers of src/ point one way: every #include "..." names a header of the including file's own
folder or of a layer before it in the README's layer line. And every source reaches pybind11 through
the header of the module's wide text casters."""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_ranks(readme: str) -> dict[str, int]:
    """The README's layer line (`a, b <- c <- d`, lowest first) as folder -> rank; folders of one
    rank are side by side."""
    lines = re.findall(r"^`([a-z_, ]+(?: <- [a-z_, ]+)+)`$", readme, re.MULTILINE)
    assert len(lines) == 1, f"README.md needs exactly one layer line such as `host <- values`, found {lines}"
    ranks: dict[str, int] = {}
    for rank, group in enumerate(lines[0].split("<-")):
        for folder in group.split(","):
            ranks[folder.strip()] = rank
    return ranks


def violations(ranks: dict[str, int], includes: list[tuple[str, str]]) -> list[str]:
    """The includes (file relative to src/, included path) that point to a higher layer, to a layer
    beside the file's own, or to no layer of the line."""
    found = []
    for source, target in includes:
        own = source.split("/")[0]
        if "/" not in target:
            continue  # a header next to the including file
        other = target.split("/")[0]
        if own not in ranks or other not in ranks:
            found.append(f"{source}: includes {target}, but the layer line has no "
                         f"{own if own not in ranks else other}")
        elif other != own and ranks[other] >= ranks[own]:
            found.append(f"{source}: layer {own} includes {target} of layer {other}")
    return found


def source_includes() -> list[tuple[str, str]]:
    includes = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix in (".h", ".cc") and path.is_file():
            source = path.relative_to(SRC).as_posix()
            includes += [(source, target) for target in INCLUDE.findall(path.read_text(encoding="utf-8"))]
    return includes


def test_no_layer_includes_a_higher_one():
    ranks = layer_ranks((ROOT / "README.md").read_text(encoding="utf-8"))
    includes = source_includes()
    assert len(includes) > 100  # the walk found the sources
    assert violations(ranks, includes) == []


def test_every_folder_of_src_is_on_the_layer_line():
    ranks = layer_ranks((ROOT / "README.md").read_text(encoding="utf-8"))
    folders = {path.name for path in SRC.iterdir() if path.is_dir()}
    assert folders == set(ranks)


@pytest.mark.parametrize(("source", "target", "found"), [
    ("tables/import.cc", "project/ormix_api.h", []),
    ("tables/import.cc", "tables/column_mapping.h", []),
    ("host/capi/x.h", "capi.h", []),
    ("values/api.cc", "project/ormix_api.h", ["values/api.cc: layer values includes project/ormix_api.h of layer project"]),
    ("host/x.cc", "columnar/table.h", ["host/x.cc: layer host includes columnar/table.h of layer columnar"]),
    ("extra/x.cc", "host/x.h", ["extra/x.cc: includes host/x.h, but the layer line has no extra"]),
])
def test_the_check_refuses_an_include_upwards_or_sideways(source, target, found):
    ranks = layer_ranks("Layers:\n\n`host, columnar <- values <- project <- tables`\n")
    assert violations(ranks, [(source, target)]) == found


# ---- wide text through pybind11 -------------------------------------------------------------------

WIDE_TEXT_CASTERS = "project/pybind_text.h"
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]', re.MULTILINE)


def pybind11_before_the_casters(files: dict[str, str]) -> list[str]:
    """The files (relative to src/, with their text) that include a pybind11 header before any
    include that brings in the module's wide text casters, directly or through headers of src/."""
    def included(source: str, text: str) -> list[tuple[str, str]]:
        folder = source.rpartition("/")[0]
        return [(kind, name if kind == "<" or "/" in name else f"{folder}/{name}")
                for kind, name in ANY_INCLUDE.findall(text)]

    providing = {WIDE_TEXT_CASTERS}
    grown = True
    while grown:
        grown = False
        for source, text in files.items():
            if source not in providing and any(k == '"' and n in providing for k, n in included(source, text)):
                providing.add(source)
                grown = True
    found = []
    for source, text in files.items():
        if source == WIDE_TEXT_CASTERS:
            continue
        for kind, name in included(source, text):
            if kind == '"' and name in providing:
                break
            if kind == "<" and name.startswith("pybind11/"):
                found.append(f"{source}: includes <{name}> before {WIDE_TEXT_CASTERS}")
                break
    return found


def test_every_source_sees_the_wide_text_casters_before_pybind11():
    """pybind11's own conversion of std::wstring reads a leading U+FEFF as a byte-order mark and drops
    it; the module's casters replace it only where they were declared before the first use, so every
    source reaches pybind11 through them."""
    files = {path.relative_to(SRC).as_posix(): path.read_text(encoding="utf-8")
             for path in sorted(SRC.rglob("*")) if path.suffix in (".h", ".cc") and path.is_file()}
    assert sum("pybind11" in text for text in files.values()) > 10  # the walk found the binding sources
    assert pybind11_before_the_casters(files) == []


@pytest.mark.parametrize(("files", "found"), [
    ({"a/x.cc": '#include <pybind11/stl.h>\n#include "project/pybind_text.h"\n'},
     ["a/x.cc: includes <pybind11/stl.h> before project/pybind_text.h"]),
    ({"a/x.cc": '#include "a/y.h"\n#include <pybind11/stl.h>\n', "a/y.h": '#include "project/pybind_text.h"\n'}, []),
    ({"a/x.cc": '#include "y.h"\n#include <pybind11/stl.h>\n', "a/y.h": '#include "z.h"\n',
      "a/z.h": '#include "project/pybind_text.h"\n'}, []),
    ({"a/x.cc": '#include "a/y.h"\n#include <pybind11/pybind11.h>\n', "a/y.h": "#include <string>\n"},
     ["a/x.cc: includes <pybind11/pybind11.h> before project/pybind_text.h"]),
])
def test_the_check_finds_pybind11_before_the_casters(files, found):
    assert pybind11_before_the_casters(files) == found
