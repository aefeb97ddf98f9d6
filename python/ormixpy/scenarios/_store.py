"""A study's results folder: Parquet datasets written by the workers, one status file per scenario.

Layout of ``results_dir``::

    _study.json                      outputs and the scenario column's name (checked on resume)
    _status/NAME.json                one per finished scenario, written last
    OUTPUT/COLUMN=NAME/part-0.parquet   one folder per output, partitioned by scenario (hive style)

``NAME`` is the scenario name escaped as a URI component (so that any name is one folder name and
the dataset's hive partitioning reads the name back). A scenario is complete when its status file
exists: every file is written under a temporary name and renamed into place, and the status file
comes after the scenario's outputs, so a worker killed half-way leaves no status, and the parent
removes what such a scenario left before it reads or runs anything. Folders and files that start
with ``_`` or ``.`` are skipped by dataset discovery.
"""

from __future__ import annotations

import json
import os
import shutil
import urllib.parse
from collections.abc import Mapping, Sequence
from typing import Any

import pyarrow as pa

STUDY_FILE = "_study.json"
STATUS_FOLDER = "_status"
PART_FILE = "part-0.parquet"
FORMAT_VERSION = 1
# The longest escaped scenario name: a file name has at most 255 bytes, and the status file adds
# ".json" and, while it is written, a temporary suffix.
NAME_LIMIT = 200


def escape(name: str) -> str:
    """A scenario name as one folder or file name: every character but letters, digits and ``_.-~``
    percent-encoded (UTF-8); pyarrow's hive partitioning decodes it the same way."""
    escaped = urllib.parse.quote(name, safe="")
    # "." and ".." are folder names of their own.
    return escaped.replace(".", "%2E") if escaped in (".", "..") else escaped


def _temporary(path: str) -> str:
    return f"{path}.tmp-{os.getpid()}-{os.urandom(4).hex()}"


def _replace(temporary: str, path: str) -> None:
    os.replace(temporary, path)


def scenario_folder(root: str, output: str, column: str, scenario: str) -> str:
    return os.path.join(root, output, f"{column}={escape(scenario)}")


def status_path(root: str, scenario: str) -> str:
    return os.path.join(root, STATUS_FOLDER, escape(scenario) + ".json")


def write_scenario(root: str, column: str, scenario: str, tables: Mapping[str, pa.Table],
                   status: Mapping[str, Any], after_outputs: Any = None) -> None:
    """Writes a scenario's outputs, then its status; each file under a temporary name first.
    ``after_outputs`` (tests only) is called between the outputs and the status."""
    import pyarrow.parquet as pq

    for output, table in tables.items():
        folder = scenario_folder(root, output, column, scenario)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, PART_FILE)
        temporary = _temporary(path)
        try:
            pq.write_table(table, temporary)
            _replace(temporary, path)
        except BaseException:
            _remove(temporary)
            raise
    if after_outputs is not None:
        after_outputs()
    write_json(status_path(root, scenario), status)


def write_json(path: str, data: Mapping[str, Any]) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = _temporary(path)
    try:
        with open(temporary, "w", encoding="utf-8") as file:
            json.dump(data, file, ensure_ascii=True)
            file.flush()
            os.fsync(file.fileno())
        _replace(temporary, path)
    except BaseException:
        _remove(temporary)
        raise


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except OSError:
        pass


def read_json(path: str) -> dict[str, Any] | None:
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except (OSError, ValueError):
        return None  # missing or unreadable: the scenario is not complete
    return data if isinstance(data, dict) else None


def statuses(root: str, names: Sequence[str]) -> dict[str, dict[str, Any]]:
    """The status files of the given scenarios that have one."""
    found = {}
    for name in names:
        data = read_json(status_path(root, name))
        if data is not None and data.get("scenario") == name:
            found[name] = data
    return found


def prepare_folder(root: str, outputs: Sequence[str], column: str, names: Sequence[str], resume: bool) -> None:
    """Makes the folder ready for a study: checks that an earlier study's results are not
    overwritten (without ``resume``) or belong to the same outputs (with it), records the
    study, and removes what unfinished scenarios of this study left behind."""
    os.makedirs(root, exist_ok=True)
    study = read_json(os.path.join(root, STUDY_FILE))
    done = os.listdir(os.path.join(root, STATUS_FOLDER)) if os.path.isdir(os.path.join(root, STATUS_FOLDER)) else []
    if study is not None or done:
        if not resume:
            raise FileExistsError(
                f"results_dir {root!r} holds the results of an earlier study ({len(done)} scenarios); "
                "pass resume=True to keep them and run only the scenarios not done, or give an empty folder")
        if study is None or study.get("column") != column or sorted(study.get("outputs", [])) != sorted(outputs):
            before = ", ".join(study.get("outputs", [])) if study else "unknown"
            raise ValueError(
                f"results_dir {root!r} holds a study of other outputs ({before}) or another scenario column; "
                f"resume needs the same outputs ({', '.join(outputs)}) and scenario_column")
    write_json(os.path.join(root, STUDY_FILE), {"format": FORMAT_VERSION, "outputs": list(outputs), "column": column})
    remove_unfinished(root, outputs, column, names)


def remove_unfinished(root: str, outputs: Sequence[str], column: str, names: Sequence[str]) -> None:
    """Removes the output files of the scenarios without a status (their worker died while
    writing, or the study was stopped)."""
    complete = statuses(root, names)
    for name in names:
        if name in complete:
            continue
        for output in outputs:
            shutil.rmtree(scenario_folder(root, output, column, name), ignore_errors=True)


def part_path(root: str, output: str, column: str, scenario: str) -> str:
    return os.path.join(scenario_folder(root, output, column, scenario), PART_FILE)
