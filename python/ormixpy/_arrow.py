"""What the layer hands to the bound methods: data as Arrow, options as the low-level option dictionaries."""

from __future__ import annotations

import functools
import inspect
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Literal, ParamSpec, TypeAlias, TypeVar, cast

import pyarrow as pa
import pyarrow.compute as pc

from ormixpy._errors import DataError

if TYPE_CHECKING:
    import pandas

Extend: TypeAlias = Literal["error", "add", "skip"]
Nulls: TypeAlias = Literal["error", "skip"]
Duplicates: TypeAlias = Literal["error", "last"]

# The layer's words for the low-level "extendType" values.
_EXTEND = {"error": "error", "add": "extend", "skip": "filter"}


def _choice(option: str, value: object, choices: Sequence[str]) -> None:
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{option} must be one of " + ", ".join(repr(c) for c in choices) + f", not {value!r}")


def _options(extend: str, replace: bool) -> dict[str, object]:
    _choice("extend", extend, list(_EXTEND))
    if not isinstance(replace, bool):
        raise ValueError(f"replace must be True or False, not {replace!r}")
    return {"extendType": _EXTEND[extend], "update": not replace}


@dataclass(frozen=True)
class Rules:
    """The data rules of one ``assign``: what a null cell and a repeated tuple do."""

    nulls: str = "error"
    duplicates: str = "error"

    @staticmethod
    def of(nulls: object, duplicates: object) -> Rules:
        _choice("nulls", nulls, ["error", "skip"])
        _choice("duplicates", duplicates, ["error", "last"])
        return Rules(str(nulls), str(duplicates))


@dataclass(frozen=True)
class Columns:
    """What the columns of a table to import are: element columns (indices) and value columns, the
    latter by identifier with whether it holds whole numbers. ``label`` names the target in messages."""

    label: str
    elements: Sequence[str]
    values: Mapping[str, tuple[str, bool]]


def check_table(table: pa.Table | pa.RecordBatchReader, columns: Columns,
                rules: Rules) -> pa.Table | pa.RecordBatchReader:
    """Refuses, before anything changes, what ``rules`` refuse and a fractional value for a whole-number
    identifier; returns the data to import (a reader is read whole when a check needs its cells)."""
    integer_columns = [c for c, (_, whole) in columns.values.items() if whole]
    untyped = [f.name for f in table.schema if pa.types.is_null(f.type)]
    needs_cells = rules.nulls == "error" or rules.duplicates == "error" or integer_columns or untyped
    if not needs_cells:
        return table
    if isinstance(table, pa.RecordBatchReader):
        table = table.read_all()
    if rules.nulls == "skip":
        # A column of nulls only (Arrow's null type) carries no cell to read: typed as text, its
        # rows are skipped like any null cell.
        for name in untyped:
            at = table.schema.get_field_index(name)
            table = table.set_column(at, name, table.column(at).cast(pa.string()))
    if rules.nulls == "error":
        for name in columns.elements:
            column = _decoded(table.column(name))
            bad = pc.is_null(column)
            if pa.types.is_string(column.type) or pa.types.is_large_string(column.type):
                bad = pc.or_kleene(bad, pc.equal(pc.utf8_length(column), 0))
            row = _first(bad)
            if row is not None:
                cell = "null" if table.column(name)[row].as_py() is None else "empty"
                raise DataError(f"{columns.label}: the element cell of row {row} in column '{name}' is {cell}; "
                                "every row needs an element per index (nulls='skip' skips such rows)", row, name)
        for name, (identifier, _) in columns.values.items():
            column = _decoded(table.column(name))
            bad = pc.is_null(column, nan_is_null=True)
            row = _first(bad)
            if row is not None:
                cell = "null" if table.column(name)[row].as_py() is None else "NaN"
                raise DataError(f"{columns.label}: the value cell of row {row} in column '{name}' is {cell}; "
                                f"a missing value is refused, not skipped (nulls='skip' leaves {identifier} "
                                "without a value there)", row, name)
    for name in integer_columns:
        column = table.column(name)
        if not pa.types.is_floating(column.type):
            continue
        finite = pc.is_finite(column)
        fractional = pc.and_kleene(finite, pc.not_equal(pc.floor(column), column))
        row = _first(fractional)
        if row is not None:
            identifier = columns.values[name][0]
            raise DataError(f"{columns.label}: the value {column[row].as_py()!r} on row {row} in column '{name}' "
                            f"is not a whole number, and {identifier} holds whole numbers", row, name)
    if rules.duplicates == "error" and columns.elements and table.num_rows > 1:
        keys = list(columns.elements)
        if table.select(keys).group_by(keys).aggregate([]).num_rows == table.num_rows:
            return table
        numbered = table.select(keys).append_column("__row", pa.array(range(table.num_rows), pa.int64()))
        groups = numbered.group_by(keys, use_threads=False).aggregate(
            [("__row", "count"), ("__row", "min"), ("__row", "max")])
        repeated = groups.filter(pc.greater(groups.column("__row_count"), 1))
        if repeated.num_rows:
            firsts = repeated.column("__row_min")
            at = pc.index_in(pc.min(firsts), firsts).as_py()
            first, last = firsts[at].as_py(), repeated.column("__row_max")[at].as_py()
            key = tuple(repeated.column(k)[at].as_py() for k in keys)
            shown = repr(key[0]) if len(key) == 1 else repr(key)
            raise DataError(f"{columns.label}: rows {first} and {last} are both for {shown}; "
                            "each tuple may have one row (duplicates='last' keeps the last)", last, keys[0])
    return table


def _decoded(column: pa.ChunkedArray) -> pa.ChunkedArray:
    if pa.types.is_dictionary(column.type):
        return column.cast(column.type.value_type)
    return column


def _first(mask: pa.ChunkedArray | pa.Array) -> int | None:
    """The first row where ``mask`` is true, or None."""
    if not pc.any(mask).as_py():
        return None
    return int(pc.index(mask, True).as_py())


# The low-level API's option names, which the layer spells otherwise: (the layer's parameter, what
# to write instead where the method has it, which methods take it where the method has not).
_LOW_LEVEL_OPTIONS: dict[str, tuple[str | None, str, str]] = {
    "extendType": ("extend", "use extend= ('error', 'add', 'skip')",
                   "extend= ('error', 'add', 'skip') applies to Model.assign and Parameter.assign"),
    "update": ("replace", "use replace= (replace=not update)",
               "replace= (replace=not update) applies to Model.assign and Parameter.assign"),
    "mapping": ("mapping", "",
                "a mapping of column names to identifier names applies to Model.assign; Parameter.assign takes "
                "columns= ({data column: index or identifier name})"),
    "categorical": ("categorical", "", "categorical= applies to Parameter.to_arrow, Parameter.to_pandas and "
                    "Model.to_arrow"),
    "writeDefaults": ("defaults", "use defaults=", "defaults= applies to Parameter.to_arrow and Model.to_arrow"),
    "write_defaults": ("defaults", "use defaults=", "defaults= applies to Parameter.to_arrow and Model.to_arrow"),
    "validationType": (None, "", "the layer refuses what it cannot transfer; the low-level methods of model.api "
                       "take validationType"),
}

_P = ParamSpec("_P")
_R = TypeVar("_R")


def _layer_options(method: Callable[_P, _R]) -> Callable[_P, _R]:
    """Refuses a low-level option name given to ``method`` with a TypeError that names the layer's
    own option, where Python would only say "unexpected keyword argument"."""
    accepted = frozenset(inspect.signature(method).parameters)

    @functools.wraps(method)
    def checked(*args: _P.args, **kwargs: _P.kwargs) -> _R:
        for name in kwargs:
            if name not in accepted and name in _LOW_LEVEL_OPTIONS:
                layer_name, instead, elsewhere = _LOW_LEVEL_OPTIONS[name]
                where = f"{type(args[0]).__name__}.{method.__name__}"
                advice = instead if layer_name in accepted and instead else elsewhere
                raise TypeError(f"{where}() got an unexpected keyword argument {name!r}, an option of the low-level "
                                f"API: {advice}")
        return method(*args, **kwargs)

    return checked


def _flag(name: str, value: object) -> None:
    if not isinstance(value, bool):
        raise ValueError(f"{name} must be True or False, not {value!r}")


def _names_list(names: str | Sequence[str]) -> list[str]:
    if isinstance(names, str):
        return [names]
    result = list(names)
    for n in result:
        if not isinstance(n, str):
            raise TypeError(f"element names are str, not {type(n).__name__}")
    return result


def _as_arrow(data: object) -> pa.Table | pa.RecordBatchReader:
    """A pyarrow table or reader for the kinds of data the layer takes."""
    if isinstance(data, (pa.Table, pa.RecordBatchReader)):
        return data
    if isinstance(data, pa.RecordBatch):
        return pa.Table.from_batches([data])
    if type(data).__module__.startswith("pandas") and type(data).__name__ == "DataFrame":
        frame = cast("pandas.DataFrame", data)
        # Named index levels are data (the indices of a frame made with set_index); an unnamed
        # index is pandas' row numbering.
        if all(n is not None for n in frame.index.names):
            frame = frame.reset_index()
        return pa.Table.from_pandas(frame, preserve_index=False)
    if hasattr(data, "__arrow_c_stream__"):
        return pa.RecordBatchReader.from_stream(data)
    raise TypeError("data must be a pyarrow Table, RecordBatch or RecordBatchReader, a pandas DataFrame, an object "
                    f"with __arrow_c_stream__, or a dict keyed by element names; not {type(data).__name__}")

