"""What the layer hands to the bound methods: data as Arrow, options as the low-level option dictionaries."""

from __future__ import annotations

import contextlib
import functools
import inspect
from collections.abc import Callable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Literal, ParamSpec, TypeAlias, TypeVar, cast

import pyarrow as pa

from ormixpy._errors import DataError
from ormixpy_cpp import OrmixException, OrmixPyException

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

    def options(self) -> dict[str, object]:
        """The import options that check these rules in the import's reading pass, before the model
        changes; a fractional value for an integer identifier is always refused, never rounded."""
        return {"nulls": self.nulls, "duplicates": self.duplicates, "integers": "exact"}


@dataclass(frozen=True)
class Columns:
    """What the columns of data to import are, for the messages of its refusals: ``label`` names the
    target, ``elements`` are the element (index) columns in index order, ``values`` maps each value
    column to its identifier."""

    label: str
    elements: Sequence[str]
    values: Mapping[str, str]


def typed_nulls(table: pa.Table | pa.RecordBatchReader) -> pa.Table | pa.RecordBatchReader:
    """``table`` with its columns of nulls only (Arrow's null type, which carries no cell to read)
    typed as text, so that the import reads their null cells like any other (refused or skipped by
    the rules); a reader is read whole only when it has such a column."""
    if not any(pa.types.is_null(f.type) for f in table.schema):
        return table
    if isinstance(table, pa.RecordBatchReader):
        table = table.read_all()
    for at, field in enumerate(table.schema):
        if pa.types.is_null(field.type):
            table = table.set_column(at, field.name, table.column(at).cast(pa.string()))
    return table


# The import's refusals under the rules' options, by the reason the module attaches; the facts
# (row, column, value, tuple) are attributes of the error.
_REFUSALS = ("null_value", "null_element", "fractional_integer", "duplicate_tuple")


def data_error(error: BaseException, columns: Columns) -> DataError | None:
    """The layer's :class:`DataError` for an import refusal under the rules' options, naming the row,
    the column and (for a dict) the key; None when ``error`` is no such refusal."""
    kind = getattr(error, "reason", None)
    if kind not in _REFUSALS:
        return None
    code = getattr(error, "code", None)
    code = code if isinstance(code, int) else None
    label = columns.label
    if kind == "duplicate_tuple":
        first, row = int(getattr(error, "row")), int(getattr(error, "second_row"))
        column = columns.elements[0] if columns.elements else None
        elements: tuple[str, ...] | None = getattr(error, "elements", None)
        if not elements:
            return DataError(f"{label}: rows {first} and {row} both hold values, and there are no indices: the data "
                             "may have one row (duplicates='last' keeps the last)", row, column, code)
        quoted = ", ".join(f"'{element}'" for element in elements)
        shown = quoted if len(elements) == 1 else f"({quoted})"
        return DataError(f"{label}: rows {first} and {row} are both for {shown}; each tuple may have one row "
                         "(duplicates='last' keeps the last)", row, column, code)
    row = int(getattr(error, "row"))
    if kind == "fractional_integer":
        identifier = str(getattr(error, "identifier"))
        column = next((c for c, target in columns.values.items() if target == identifier), identifier)
        return DataError(f"{label}: the value {getattr(error, 'value')} on row {row} in column '{column}' is not a "
                         f"whole number, and {identifier} holds whole numbers", row, column, code)
    column = str(getattr(error, "column"))
    cell = getattr(error, "cell")
    state = "holds only blanks" if cell == "blank" else f"is {cell}"
    if column in columns.values:
        identifier = columns.values[column]
        return DataError(f"{label}: the value cell of row {row} in column '{column}' {state}; a missing value is "
                         f"refused, not skipped (nulls='skip' leaves {identifier} without a value there)", row, column,
                         code)
    return DataError(f"{label}: the element cell of row {row} in column '{column}' {state}; every row needs an element "
                     "per index (nulls='skip' skips such rows)", row, column, code)


@contextlib.contextmanager
def refusals(columns: Columns) -> Iterator[None]:
    """Raises an import's refusal under the rules' options as the layer's :class:`DataError`."""
    try:
        yield
    except (OrmixException, OrmixPyException) as e:
        error = data_error(e, columns)
        if error is None:
            raise
        raise error from e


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

