"""What crosses the process boundary between run() and a worker: tasks, outcomes and their encoding.

Tables travel as Arrow IPC stream bytes, which a worker reads into aligned buffers (a pickled
pyarrow table can arrive with its buffers at any address, as Dask's frames leave them). An input
table is encoded only as it is sent, so the caller holds no encoded copy of a study's inputs;
everything else is plain Python data. Procedure arguments
are pickled in the caller, so that an argument that cannot be pickled is refused before anything
runs, and unpickled inside the worker's scenario, so that whatever happens there is that
scenario's outcome.
"""

from __future__ import annotations

import dataclasses
import numbers
import time
from collections.abc import Mapping
from typing import Any

import pyarrow as pa

from ormixpy._arrow import _as_arrow

_ARROW = "arrow"
_VALUE = "value"
_NAMES = "names"


@dataclasses.dataclass(frozen=True)
class _Task:
    index: int
    scenario: str
    project: str
    runtime: str | None
    procedure: str | None
    arguments: bytes
    inputs: tuple[tuple[str, str, Any], ...]
    outputs: tuple[str, ...]
    touched: tuple[str, ...]
    results_dir: str | None = None  # the worker writes the outputs there and returns none
    column: str = "scenario"  # the scenario column's (and the partitions') name
    timeout: float | None = None  # seconds the procedure run may take


@dataclasses.dataclass(frozen=True)
class _Outcome:
    ok: bool
    outputs: dict[str, bytes] = dataclasses.field(default_factory=dict)  # IPC streams, without a results folder
    tables: dict[str, pa.Table] = dataclasses.field(default_factory=dict)  # inside the worker only
    rows: dict[str, int] = dataclasses.field(default_factory=dict)  # rows written, with a results folder
    error: str | None = None
    message: str | None = None
    code: int | None = None
    result: Any = None
    seconds: float = 0.0


def _to_ipc(table: pa.Table) -> bytes:
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    return bytes(sink.getvalue().to_pybytes())


def _from_ipc(data: bytes) -> pa.Table:
    return pa.ipc.open_stream(pa.py_buffer(data)).read_all()


class _TableInput:
    """An input table as the caller holds it; pickled (as a task is sent to a worker) it becomes
    IPC bytes, and unpickled a table read from them."""

    __slots__ = ("table",)

    def __init__(self, table: pa.Table) -> None:
        self.table = table

    def __reduce__(self) -> tuple[Any, tuple[bytes]]:
        return (_from_ipc, (_to_ipc(self.table),))


_SCALARS = (numbers.Number, str)  # numpy's numbers included


def _encode_input(scenario: str, name: str, value: Any) -> tuple[str, str, Any]:
    """One input as (identifier, kind, payload). Tables (and what the layer turns into one, as
    ``Parameter.assign`` does) become a :class:`_TableInput`, checked to be writable as an IPC
    stream (without writing it anywhere); dicts, names and single values stay as they are."""
    if isinstance(value, Mapping):
        return (name, _VALUE, dict(value))
    if isinstance(value, (list, tuple)) and all(isinstance(v, str) for v in value):
        return (name, _NAMES, list(value))
    if value is None or isinstance(value, _SCALARS) or type(value).__module__ == "datetime":
        return (name, _VALUE, value)
    try:
        data = _as_arrow(value)
    except TypeError:
        raise TypeError(
            f"scenario {scenario!r}, input {name!r}: cannot assign a {type(value).__name__}; give a pyarrow "
            "table, a pandas DataFrame, an object with __arrow_c_stream__, a dict, a list of element names "
            "or a single value") from None
    table = data.read_all() if isinstance(data, pa.RecordBatchReader) else data
    try:
        with pa.ipc.new_stream(pa.MockOutputStream(), table.schema) as writer:
            writer.write_table(table)
    except (pa.ArrowException, TypeError) as error:
        raise TypeError(f"scenario {scenario!r}, input {name!r}: the table cannot be sent to a worker: {error}") from None
    return (name, _ARROW, _TableInput(table))


def _decode_input(payload: Any) -> Any:
    """An input as the worker assigns it: a table sent to another process arrives as a table; one
    run in the caller's process (no pickling) is still wrapped."""
    return payload.table if isinstance(payload, _TableInput) else payload


def _error_outcome(error: BaseException, started: float) -> _Outcome:
    code = getattr(error, "code", None)
    return _Outcome(ok=False, error=type(error).__name__, message=str(error),
                    code=code if isinstance(code, int) else None, seconds=time.perf_counter() - started)
