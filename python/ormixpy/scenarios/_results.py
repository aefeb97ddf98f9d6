"""A scenario study's outcome: each scenario's status and the outputs combined over the scenarios."""

from __future__ import annotations

import dataclasses
from collections.abc import Iterator, Mapping, Sequence
from typing import Any

import pyarrow as pa

__all__ = ["ScenarioStatus", "ScenarioResults"]

SCENARIO_COLUMN = "scenario"


@dataclasses.dataclass(frozen=True)
class ScenarioStatus:
    """How one scenario ended: ``ok``, or the class name, message and code of its error.

    ``result`` is what the procedure returned (``None`` without a procedure or on failure);
    ``seconds`` is the time the worker spent on the scenario."""

    scenario: str
    ok: bool
    error: str | None = None
    message: str | None = None
    code: int | None = None
    result: Any = None
    seconds: float = 0.0

    def __str__(self) -> str:
        return "ok" if self.ok else f"{self.error}: {self.message}"


class ScenarioResults(Mapping[str, pa.Table]):
    """The outcome of :func:`run`: a read-only mapping from output identifier to one pyarrow table
    holding every successful scenario's rows, in the order the scenarios were given, after a
    leading ``scenario`` column (dictionary-encoded; its dictionary lists every scenario name).
    ``status`` maps each scenario name to its :class:`ScenarioStatus`."""

    def __init__(self, tables: Mapping[str, pa.Table], status: Mapping[str, ScenarioStatus]):
        self._tables = dict(tables)
        self.status: Mapping[str, ScenarioStatus] = dict(status)

    def __getitem__(self, output: str) -> pa.Table:
        try:
            return self._tables[output]
        except KeyError:
            raise KeyError(f"{output!r} is not an output of this run; outputs: {', '.join(self._tables)}") from None

    def __iter__(self) -> Iterator[str]:
        return iter(self._tables)

    def __len__(self) -> int:
        return len(self._tables)

    @property
    def ok(self) -> bool:
        """True when every scenario succeeded."""
        return all(s.ok for s in self.status.values())

    @property
    def failed(self) -> dict[str, ScenarioStatus]:
        """The scenarios that failed, by name."""
        return {name: s for name, s in self.status.items() if not s.ok}

    def status_table(self) -> pa.Table:
        """One row per scenario: scenario, ok, error, message, code, seconds."""
        rows = list(self.status.values())
        return pa.table({
            SCENARIO_COLUMN: pa.array([s.scenario for s in rows], pa.string()),
            "ok": pa.array([s.ok for s in rows], pa.bool_()),
            "error": pa.array([s.error for s in rows], pa.string()),
            "message": pa.array([s.message for s in rows], pa.string()),
            "code": pa.array([s.code for s in rows], pa.int64()),
            "seconds": pa.array([s.seconds for s in rows], pa.float64()),
        })

    def __repr__(self) -> str:
        failed = len(self.failed)
        outputs = ", ".join(f"{name} ({t.num_rows} rows)" for name, t in self._tables.items())
        return f"<ScenarioResults {len(self.status)} scenarios, {failed} failed; {outputs}>"


def _scenario_column(names: Sequence[str], indices: Sequence[int], counts: Sequence[int]) -> pa.ChunkedArray:
    import numpy as np

    codes = np.repeat(np.asarray(indices, dtype=np.int32), np.asarray(counts, dtype=np.int64))
    return pa.chunked_array([pa.DictionaryArray.from_arrays(pa.array(codes, pa.int32()), pa.array(names, pa.string()))])


def _combine(output: str, names: Sequence[str], parts: list[tuple[int, pa.Table]]) -> pa.Table:
    """One table of every successful scenario's rows, after a leading scenario column."""
    if not parts:
        column = pa.DictionaryArray.from_arrays(pa.array([], pa.int32()), pa.array(names, pa.string()))
        return pa.table({SCENARIO_COLUMN: column})
    try:
        table = pa.concat_tables([t for _, t in parts], promote_options="permissive")
    except (pa.ArrowInvalid, pa.ArrowTypeError) as error:
        raise ValueError(f"output {output!r}: the scenarios' tables do not combine: {error}") from error
    column = _scenario_column(names, [i for i, _ in parts], [t.num_rows for _, t in parts])
    field = pa.field(SCENARIO_COLUMN, column.type, nullable=False)
    return table.add_column(0, field, column)
