"""A scenario study's outcome: each scenario's status and the outputs combined over the scenarios."""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Iterator, Mapping, Sequence
from typing import Any

import pyarrow as pa
import pyarrow.compute as pc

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
    leading scenario column (dictionary-encoded; its dictionary lists every scenario name; named
    ``scenario`` unless ``run`` was given another ``scenario_column``). ``status`` maps each
    scenario name to its :class:`ScenarioStatus`.

    With a results folder (``run(..., results_dir=...)``) the tables stay on disk: each
    ``results[output]`` reads them again, and :meth:`dataset` gives the Parquet dataset itself."""

    def __init__(self, tables: Mapping[str, pa.Table] | None, status: Mapping[str, ScenarioStatus], *,
                 outputs: Sequence[str] | None = None, folder: str | None = None,
                 column: str = SCENARIO_COLUMN, kinds: Mapping[str, str] | None = None) -> None:
        self._kinds = dict(kinds or {})
        self._tables = dict(tables or {})
        self._outputs = list(outputs) if outputs is not None else list(self._tables)
        self._folder = folder
        self._column = column
        self.status: Mapping[str, ScenarioStatus] = dict(status)

    @property
    def results_dir(self) -> str | None:
        """The folder the outputs were written to, or None when they are held in memory."""
        return self._folder

    @property
    def scenario_column(self) -> str:
        return self._column

    def _check(self, output: str) -> None:
        if output not in self._outputs:
            raise KeyError(f"{output!r} is not an output of this run; outputs: {', '.join(self._outputs)}")

    def __getitem__(self, output: str) -> pa.Table:
        self._check(output)
        if self._folder is None:
            return self._tables[output]
        import pyarrow.parquet as pq

        from ormixpy.scenarios import _store

        names = list(self.status)
        parts = [(index, pq.read_table(_store.part_path(self._folder, output, self._column, name)))
                 for index, (name, status) in enumerate(self.status.items()) if status.ok]
        return _combine(output, names, parts, self._column)

    def __iter__(self) -> Iterator[str]:
        return iter(self._outputs)

    def __len__(self) -> int:
        return len(self._outputs)

    def dataset(self, output: str) -> Any:
        """The output as a ``pyarrow.dataset.Dataset``: with a results folder, its Parquet files of
        the successful scenarios, partitioned by the scenario column (hive style); else the table
        in memory."""
        import pyarrow.dataset as ds

        self._check(output)
        if self._folder is None:
            return ds.dataset(self._tables[output])
        from ormixpy.scenarios import _store

        files = [_store.part_path(self._folder, output, self._column, name)
                 for name, status in self.status.items() if status.ok]
        partitioning = ds.partitioning(pa.schema([(self._column, pa.string())]), flavor="hive")
        return ds.dataset(files, format="parquet", partitioning=partitioning,
                          partition_base_dir=os.path.join(self._folder, output))

    def to_pandas(self, output: str) -> Any:
        """``results[output]`` as a pandas DataFrame (the scenario column a Categorical)."""
        return self[output].to_pandas()

    @property
    def arguments(self) -> pa.Table:
        """One row per scenario: the scenario, the procedure's ``result`` and one column per output
        argument (null for a scenario that failed or ran no procedure)."""
        names = list(self.status)
        results = [s.result for s in self.status.values()]
        columns: dict[str, list[Any]] = {}
        for result in results:
            for argument in getattr(result, "outputs", {}) or {}:
                columns.setdefault(argument, [])
        data: dict[str, Any] = {self._column: pa.array(names, pa.string()),
                                "result": pa.array([getattr(r, "result", None) for r in results], pa.int64())}
        for argument in columns:
            values = [None if r is None else r.outputs.get(argument) for r in results]
            try:
                data[argument] = pa.array(values)
            except (pa.ArrowInvalid, pa.ArrowTypeError):  # mixed kinds: kept as texts
                data[argument] = pa.array([None if v is None else str(v) for v in values], pa.string())
        return pa.table(data)

    def _split(self, output: str) -> tuple[pa.Table, list[str], str]:
        table = self[output]
        if self._kinds.get(output) in ("set", "calendar"):
            raise ValueError(f"output {output!r} is a {self._kinds[output]}, which has no values to compare: "
                             "wide and diff take a parameter")
        names = table.column_names
        return table, names[1:-1], names[-1]

    def wide(self, output: str) -> pa.Table:
        """The output with one value column per successful scenario, named after it (in the order
        the scenarios were given), after the index columns: one row per index tuple that any
        scenario holds a value at, in the order they first appear; null where a scenario holds
        none."""
        table, indices, value = self._split(output)
        codes = table.column(0).combine_chunks()
        scenario_of = codes.indices if isinstance(codes, pa.DictionaryArray) else codes
        done = [(position, name) for position, name in enumerate(self.status) if self.status[name].ok]
        if not indices:  # a scalar: one row
            values = table.column(value).combine_chunks()
            by_position = dict(zip(scenario_of.to_pylist(), range(len(values))))
            return pa.table({name: values.take(pa.array([by_position.get(position)], pa.int64()))
                             for position, name in done})
        result = _unique_keys(table.select(indices))
        for position, name in done:
            rows = table.filter(pc.equal(scenario_of, position)).select(indices + [value])
            result = result.join(rows.rename_columns(indices + [name]), indices, join_type="left outer",
                                 use_threads=False)
        return result.sort_by(_ROW).drop_columns([_ROW])

    def diff(self, output: str, base: str) -> pa.Table:
        """The rows of :meth:`wide` where some scenario's value differs from scenario ``base``'s:
        the index columns, ``base``'s value, and for each other scenario its difference to it
        (``value - base`` for numbers; for texts and elements, its value where it differs); a
        cell without a value is null and differs from any value."""
        if base not in self.status:
            raise KeyError(f"{base!r} is not a scenario of this run")
        if not self.status[base].ok:
            raise ValueError(f"scenario {base!r} failed ({self.status[base]}): it has no values to compare with")
        table, indices, _ = self._split(output)
        wide = self.wide(output)
        others = [name for name in wide.column_names[len(indices):] if name != base]
        reference = wide.column(base)
        differs = None
        columns = {name: wide.column(name) for name in indices}
        columns[base] = reference
        numeric = pa.types.is_integer(reference.type) or pa.types.is_floating(reference.type)
        for name in others:
            column = wide.column(name)
            distinct = pc.fill_null(pc.not_equal(column, reference), True)
            both_null = pc.and_(pc.is_null(column), pc.is_null(reference))
            distinct = pc.and_(distinct, pc.invert(both_null))
            differs = distinct if differs is None else pc.or_(differs, distinct)
            columns[name] = pc.subtract(column, reference) if numeric else pc.if_else(distinct, column, None)
        result = pa.table(columns)
        if differs is None:
            return result.slice(0, 0)
        return result.filter(differs)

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
            self._column: pa.array([s.scenario for s in rows], pa.string()),
            "ok": pa.array([s.ok for s in rows], pa.bool_()),
            "error": pa.array([s.error for s in rows], pa.string()),
            "message": pa.array([s.message for s in rows], pa.string()),
            "code": pa.array([s.code for s in rows], pa.int64()),
            "seconds": pa.array([s.seconds for s in rows], pa.float64()),
        })

    def __repr__(self) -> str:
        failed = len(self.failed)
        where = f" in {self._folder!r}" if self._folder is not None else ""
        if self._folder is None:
            outputs = ", ".join(f"{name} ({t.num_rows} rows)" for name, t in self._tables.items())
        else:
            outputs = ", ".join(self._outputs)
        return f"<ScenarioResults {len(self.status)} scenarios, {failed} failed{where}; {outputs}>"


_ROW = "__row"


def _unique_keys(keys: pa.Table) -> pa.Table:
    """The distinct rows of ``keys`` in the order they first appear, with their position."""
    numbered = keys.append_column(_ROW, pa.array(range(keys.num_rows), pa.int64()))
    return numbered.group_by(keys.column_names, use_threads=False).aggregate([(_ROW, "min")]) \
        .rename_columns(keys.column_names + [_ROW])


def _scenario_column(names: Sequence[str], indices: Sequence[int], counts: Sequence[int]) -> pa.ChunkedArray:
    import numpy as np

    codes = np.repeat(np.asarray(indices, dtype=np.int32), np.asarray(counts, dtype=np.int64))
    return pa.chunked_array([pa.DictionaryArray.from_arrays(pa.array(codes, pa.int32()), pa.array(names, pa.string()))])


def _combine(output: str, names: Sequence[str], parts: list[tuple[int, pa.Table]],
             column_name: str = SCENARIO_COLUMN) -> pa.Table:
    """One table of every successful scenario's rows, after a leading scenario column."""
    if not parts:
        column = pa.DictionaryArray.from_arrays(pa.array([], pa.int32()), pa.array(names, pa.string()))
        return pa.table({column_name: column})
    try:
        table = pa.concat_tables([t for _, t in parts], promote_options="permissive")
    except (pa.ArrowInvalid, pa.ArrowTypeError) as error:
        raise ValueError(f"output {output!r}: the scenarios' tables do not combine: {error}") from error
    column = _scenario_column(names, [i for i, _ in parts], [t.num_rows for _, t in parts])
    field = pa.field(column_name, column.type, nullable=False)
    return table.add_column(0, field, column)
