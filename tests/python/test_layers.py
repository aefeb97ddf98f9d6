"""The layers of src/ point one way: every #include "..." names a header of the including file's own
folder or of a layer before it in the README's layer line."""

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
