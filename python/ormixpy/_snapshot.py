"""Model snapshots: a model's sets and parameters written to a folder of Parquet files, and read back.

A snapshot folder holds one Parquet file per identifier and ``manifest.json``::

    {"format": "ormixpy-snapshot", "version": 1,
     "identifiers": [{"name": "Cities", "kind": "set", "indices": [], "index_sets": [], "file": "Cities.parquet"},
                     {"name": "Distance", "kind": "parameter", "indices": ["i", "j"], ...}]}

Sets come first, in the model's order (a superset before its subsets when the model declares it
first), then the parameters, variables and constraints. A set's file has one column of element
names in set order (a calendar's: its periods as timestamps when its names are dates, else its
names); a parameter's file is its table as ``Parameter.to_arrow`` gives it, so integers, texts,
element names and dates keep their Arrow types and come back exactly.
"""

from __future__ import annotations

import datetime
import json
import os
import urllib.parse
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any

import pyarrow as pa

from ormixpy._arrow import Extend, _options
from ormixpy._errors import UnknownIdentifierError, suggest
from ormixpy._identifiers import Calendar, Index, Parameter, Set

if TYPE_CHECKING:
    from ormixpy._model import Model

MANIFEST = "manifest.json"
FORMAT = "ormixpy-snapshot"
VERSION = 1


def _file_name(name: str) -> str:
    return urllib.parse.quote(name, safe="") + ".parquet"


def _selected(model: Model, names: str | Iterable[str] | None) -> list[str]:
    """The identifiers to save, sets first, each group in the model's order."""
    holders = [n for n in model if isinstance(model[n], (Set, Parameter)) and not isinstance(model[n], Index)]
    if names is None:
        chosen = holders
    else:
        wanted = [names] if isinstance(names, str) else list(names)
        for name in wanted:
            if not isinstance(name, str):
                raise TypeError(f"names must be identifier names, got {name!r}")
            if name not in model:
                raise UnknownIdentifierError(f"Identifier not found: {name}{suggest(name, model)}", name)
            if name not in holders:
                kind = model[name].kind
                raise TypeError(f"{name} is {'an' if kind[0] in 'aeiou' else 'a'} {kind}, which holds no data to save")
        chosen = [n for n in holders if n in set(wanted)]
    return [n for n in chosen if isinstance(model[n], Set)] + [n for n in chosen if isinstance(model[n], Parameter)]


def _set_table(identifier: Set) -> pa.Table:
    elements = identifier.elements
    if isinstance(identifier, Calendar):
        # A calendar's periods as timestamps (as an index over it exports them) when its names
        # are dates; names in a format of the model's own stay texts.
        try:
            periods = [datetime.datetime.fromisoformat(name) for name in elements]
        except ValueError:
            pass
        else:
            return pa.table({identifier.name: pa.array(periods, pa.timestamp("ms"))})
    return pa.table({identifier.name: pa.array(elements, pa.string())})


def save(model: Model, folder: str | os.PathLike[str], names: str | Iterable[str] | None = None) -> None:
    import pyarrow.parquet as pq

    path = os.fspath(folder)
    chosen = _selected(model, names)
    os.makedirs(path, exist_ok=True)
    entries = []
    for name in chosen:
        identifier = model[name]
        table = _set_table(identifier) if isinstance(identifier, Set) else identifier.to_arrow()
        file = _file_name(name)
        _write_atomic(path, file, lambda target, t=table: pq.write_table(t, target))
        entries.append({"name": name, "kind": identifier.kind, "indices": list(identifier.indices),
                        "index_sets": list(identifier.index_sets), "file": file})
    manifest = {"format": FORMAT, "version": VERSION, "identifiers": entries}
    _write_atomic(path, MANIFEST, lambda target: _dump(manifest, target))


def _dump(data: Any, target: str) -> None:
    with open(target, "w", encoding="utf-8") as file:
        json.dump(data, file, indent=1, ensure_ascii=False)


def _write_atomic(folder: str, file: str, write: Any) -> None:
    target = os.path.join(folder, file)
    temporary = f"{target}.tmp-{os.getpid()}"
    try:
        write(temporary)
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def _manifest(path: str) -> list[dict[str, Any]]:
    try:
        with open(os.path.join(path, MANIFEST), encoding="utf-8") as file:
            manifest = json.load(file)
    except FileNotFoundError:
        raise FileNotFoundError(f"{path!r} holds no model snapshot: {MANIFEST} is missing") from None
    except ValueError as error:
        raise ValueError(f"{os.path.join(path, MANIFEST)!r} is not a snapshot manifest: {error}") from None
    if not isinstance(manifest, dict) or manifest.get("format") != FORMAT:
        raise ValueError(f"{os.path.join(path, MANIFEST)!r} is not a snapshot manifest")
    if manifest.get("version") != VERSION:
        raise ValueError(f"the snapshot in {path!r} has format version {manifest.get('version')!r}; "
                         f"this ormixpy reads version {VERSION}")
    return list(manifest["identifiers"])


def load(model: Model, folder: str | os.PathLike[str], *, names: str | Sequence[str] | None = None,
         extend: Extend = "error", replace: bool = True) -> None:
    import pyarrow.parquet as pq

    options = _options(extend, replace)  # checks the two options
    del options
    path = os.fspath(folder)
    entries = _manifest(path)
    by_name = {e["name"]: e for e in entries}
    if names is not None:
        wanted = [names] if isinstance(names, str) else list(names)
        for name in wanted:
            if name not in by_name:
                raise UnknownIdentifierError(
                    f"{name!r} is not in the snapshot in {path!r}{suggest(str(name), by_name)}", str(name))
        entries = [e for e in entries if e["name"] in set(wanted)]
    # Every name and kind is checked, and every file read, before the model changes.
    for entry in entries:
        name = entry["name"]
        if name not in model:
            raise UnknownIdentifierError(
                f"Identifier not found: {name} (in the snapshot in {path!r}){suggest(name, model)}", name)
        identifier = model[name]
        saved_set = entry["kind"] in ("set", "calendar")
        if saved_set != isinstance(identifier, Set) or isinstance(identifier, Index):
            raise TypeError(f"{name} is a {identifier.kind} in the model but a {entry['kind']} in the snapshot")
    tables = {e["name"]: pq.read_table(os.path.join(path, e["file"])) for e in entries}
    for entry in entries:
        identifier = model[entry["name"]]
        if isinstance(identifier, Set) and not isinstance(identifier, Calendar):
            elements = tables[entry["name"]].column(0).to_pylist()
            if replace:
                identifier.assign(elements)
            else:
                identifier.add(elements)
    for entry in entries:
        identifier = model[entry["name"]]
        if isinstance(identifier, Parameter):
            identifier.assign(tables[entry["name"]], extend=extend, replace=replace)
