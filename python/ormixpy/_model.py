"""``ormixpy.open`` and the model and identifier classes users work with.

Every method goes down to one bound method of ``ormixpy_cpp.OrmixAPI``; this layer adds names,
checks and the exception tree, never a second data path.
"""

from __future__ import annotations

import atexit
import contextlib
import datetime
import html
import os
import threading
import weakref
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any, Literal, NoReturn, TypeAlias, cast

import pyarrow as pa

from ormixpy import _dense, standin
from ormixpy._errors import (
    Error,
    ProcedureError,
    ProjectClosedError,
    ProjectOpenError,
    UnknownElementError,
    UnknownIdentifierError,
    suggest,
    translate,
)
from ormixpy_cpp import OrmixAPI, OrmixException, OrmixPyException, int_vector

if TYPE_CHECKING:
    import numpy
    import pandas
    import xarray

__all__ = [
    "open",
    "Model",
    "Identifier",
    "Set",
    "Calendar",
    "Index",
    "Parameter",
    "Procedure",
    "Argument",
    "RunResult",
    "ArgumentError",
]

Extend: TypeAlias = Literal["error", "add", "skip"]
Element: TypeAlias = str | datetime.datetime
Value: TypeAlias = float | int | str | datetime.datetime

# The layer's words for the low-level "extendType" values.
_EXTEND = {"error": "error", "add": "extend", "skip": "filter"}

# Kind words by model-tree node type.
_KIND = {1: "set", 4: "index", 10: "parameter", 11: "element parameter", 12: "string parameter", 20: "variable",
         30: "constraint", 100: "procedure"}

# A set with more elements than this is not searched for "did you mean" suggestions.
_SUGGESTION_LIMIT = 100_000

# Rows shown by _repr_html_ and __repr__ of an identifier.
_HEAD_ROWS = 10

DEFAULT_EXPOSED_SET = "ExposedIdentifiers"


class ArgumentError(ProcedureError, TypeError):
    """Procedure arguments that do not fit the procedure (also a ``TypeError``)."""


def _choice(option: str, value: object, choices: Sequence[str]) -> None:
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{option} must be one of " + ", ".join(repr(c) for c in choices) + f", not {value!r}")


def _options(extend: str, replace: bool) -> dict[str, object]:
    _choice("extend", extend, list(_EXTEND))
    if not isinstance(replace, bool):
        raise ValueError(f"replace must be True or False, not {replace!r}")
    return {"extendType": _EXTEND[extend], "update": not replace}


@contextlib.contextmanager
def _native(model: Model, procedure: str | None = None) -> Iterator[None]:
    """Turns errors of the native module into the layer's exception tree."""
    try:
        yield
    except (OrmixException, OrmixPyException, RuntimeError) as e:
        error = translate(e, procedure=procedure)
        if isinstance(error, UnknownElementError):
            error = model._with_element_suggestion(error)
        raise error from e


class Model:
    """An open project: its identifiers by name, bulk assignment and export, procedure runs.

    Made by :func:`ormixpy.open`. Use it in a ``with`` block or call :meth:`close`; after closing
    every method raises :class:`ormixpy.ProjectClosedError`.
    """

    def __init__(self, api: OrmixAPI, project: str, runtime: str) -> None:
        self._api: OrmixAPI | None = api
        self._project = project
        self._runtime = runtime
        self._objects: dict[str, Identifier] = {}
        self._kinds: dict[str, int] = {}
        with _native(self):
            for name in api.identifier_names():
                me_type = api.get_identifier_info(name, False).me_type
                if me_type in _KIND:
                    self._kinds[name] = me_type

    # ---- lifecycle ------------------------------------------------------------------------------

    @property
    def api(self) -> OrmixAPI:
        """The low-level API object of the project (``ormixpy_cpp.OrmixAPI``). Do not keep it past
        :meth:`close`: the project stays open while a reference to it lives."""
        if self._api is None:
            raise ProjectClosedError(f"The model {self._label()} is closed; open it again with ormixpy.open")
        return self._api

    @property
    def closed(self) -> bool:
        return self._api is None

    @property
    def project(self) -> str:
        return self._project

    def close(self) -> None:
        """Releases every handle and closes the project. Calling it again does nothing."""
        api, self._api = self._api, None
        self._objects.clear()
        _forget(self)
        if api is not None:
            # The API object's destructor deletes the registry's handles and closes the project.
            del api

    def __enter__(self) -> Model:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _label(self) -> str:
        text = self._project
        if text.lstrip().startswith("{"):
            return "(model document)"
        return repr(text)

    # ---- identifiers ----------------------------------------------------------------------------

    def __getitem__(self, name: str) -> Any:
        """The identifier or procedure called ``name``: a :class:`Set`, :class:`Calendar`,
        :class:`Index`, :class:`Parameter` or :class:`Procedure` (typed as ``Any``, since the kind
        is the model's; ``model.parameters[name]``, ``model.sets[name]`` and
        ``model.procedures[name]`` give statically typed results)."""
        return self._identifier(name)

    def _identifier(self, name: str) -> Identifier:
        api = self.api
        if not isinstance(name, str):
            raise TypeError(f"identifier names are str, not {type(name).__name__}")
        found = self._objects.get(name)
        if found is not None:
            return found
        me_type = self._kinds.get(name)
        if me_type is None:
            raise UnknownIdentifierError(f"Identifier not found: {name}{suggest(name, self._kinds)}", name)
        obj: Identifier
        if me_type == 100:
            obj = Procedure(self, name)
        elif me_type == 4:
            obj = Index(self, name)
        elif me_type == 1:
            with _native(self):
                calendar = api.is_calendar(name)
            obj = Calendar(self, name) if calendar else Set(self, name)
        else:
            obj = Parameter(self, name, _KIND[me_type])
        self._objects[name] = obj
        return obj

    def __contains__(self, name: object) -> bool:
        self.api
        return isinstance(name, str) and name in self._kinds

    def __iter__(self) -> Iterator[str]:
        self.api
        return iter(list(self._kinds))

    def __len__(self) -> int:
        self.api
        return len(self._kinds)

    @property
    def identifiers(self) -> Mapping[str, Identifier]:
        """Every identifier and procedure by name (a read-only mapping)."""
        return _View(self, lambda obj: True)

    @property
    def sets(self) -> Mapping[str, Set]:
        """Sets and calendars by name."""
        return cast(Mapping[str, Set], _View(self, lambda obj: type(obj) in (Set, Calendar), {1}))

    @property
    def parameters(self) -> Mapping[str, Parameter]:
        """Numeric, element and string parameters, variables and constraints by name."""
        return cast(Mapping[str, Parameter], _View(self, lambda obj: isinstance(obj, Parameter), {10, 11, 12, 20, 30}))

    @property
    def procedures(self) -> Mapping[str, Procedure]:
        """Procedures by name."""
        return cast(Mapping[str, Procedure], _View(self, lambda obj: isinstance(obj, Procedure), {100}))

    # ---- bulk data ------------------------------------------------------------------------------

    def assign(self, table: object, mapping: Mapping[str, str] | None = None, *, extend: Extend = "error",
               replace: bool = True) -> None:
        """Writes every column of ``table`` into the identifier it names (after ``mapping``, a
        ``{column: identifier}`` dict): index columns and the value columns of identifiers that
        share one index domain.

        ``extend``: what an element that its set lacks does: ``"error"`` (raise
        :class:`UnknownElementError`, nothing changes), ``"add"`` (add it to the set) or ``"skip"``
        (skip the row). ``replace=False`` keeps the identifiers' other values.
        """
        options = _options(extend, replace)
        if mapping is not None and not isinstance(mapping, Mapping):
            raise TypeError(f"mapping must be a dict of column name to identifier name, not {type(mapping).__name__}")
        names = dict(mapping or {})
        data = _as_arrow(table)
        for column in data.schema.names:
            target = names.get(column, column)
            if target not in self._kinds:
                raise UnknownIdentifierError(
                    f"Column '{column}' names no identifier of the model: {target}{suggest(target, self._kinds)}", target)
        options["mapping"] = names
        with _native(self):
            self.api.multi_add_values_dataframe_arrow(data, options)

    def to_arrow(self, names: str | Sequence[str], *, defaults: bool = False, categorical: bool = False) -> pa.Table:
        """Several identifiers of one index domain as one table: the index columns, then one column
        per identifier; one row per tuple that any of them holds a value at. Cells without a value
        are null, or the identifier's default with ``defaults=True``. ``categorical=True`` gives index
        and element columns as dictionary columns in set order (pandas Categorical)."""
        if isinstance(names, str):
            names = [names]
        names = list(names)
        if not names:
            raise ValueError("to_arrow needs at least one identifier name")
        for name in names:
            self._identifier(name)
        _flag("defaults", defaults)
        _flag("categorical", categorical)
        with _native(self):
            table = self.api.get_multi_values_dataframe_arrow(names, [], defaults, {"categorical": categorical})
        assert table is not None
        return table

    def to_xarray(self, names: str | Sequence[str], *, fill: Any = None,
                  max_cells: int = _dense.MAX_CELLS) -> xarray.Dataset:
        """Several parameters as one ``xarray.Dataset``, one variable each (see
        :meth:`Parameter.to_xarray`); indices of the same name share one dim. ``max_cells``
        bounds the cells of all of them together."""
        return _dense.model_to_xarray(self, names, fill=fill, max_cells=max_cells)

    def run(self, name: str, /, **arguments: object) -> RunResult:
        """Runs procedure ``name`` with its arguments by name; see :meth:`Procedure.__call__`."""
        procedure = self._identifier(name)
        if not isinstance(procedure, Procedure):
            raise Error(f"'{name}' is a {procedure.kind}, not a procedure")
        return procedure(**arguments)

    # ---- helpers --------------------------------------------------------------------------------

    def _with_element_suggestion(self, error: UnknownElementError) -> UnknownElementError:
        if error.element is None or error.set_name is None or error.set_name not in self._kinds or self._api is None:
            return error
        try:
            if self._api.value_count(error.set_name) > _SUGGESTION_LIMIT:
                return error
            elements = self._api.get_set_values(error.set_name)
        except (OrmixException, OrmixPyException):
            return error
        hint = suggest(error.element, elements)
        if not hint:
            return error
        return UnknownElementError(error.message + hint, error.element, error.set_name, error.code)

    def __repr__(self) -> str:
        if self._api is None:
            return f"<ormixpy.Model {self._label()} (closed)>"
        counts: dict[str, int] = {}
        for me_type in self._kinds.values():
            word = _KIND[me_type]
            counts[word] = counts.get(word, 0) + 1
        summary = ", ".join(f"{n} {_plural(w, n)}" for w, n in counts.items())
        return f"<ormixpy.Model {self._label()}: {summary}>"

    def _repr_html_(self) -> str:
        if self._api is None:
            return f"<p>{html.escape(repr(self))}</p>"
        rows = []
        for name, me_type in self._kinds.items():
            obj = self._identifier(name)
            indices = ", ".join(obj.indices) if isinstance(obj, Parameter) else ""
            size = str(len(obj)) if isinstance(obj, (Set, Parameter)) else ""
            rows.append((name, obj.kind, indices, size))
        return _html_table(html.escape(repr(self)), ["name", "kind", "indices", "values"], rows)


class _View(Mapping[str, "Identifier"]):
    """A read-only mapping over the model's identifiers of some kinds."""

    def __init__(self, model: Model, accept: Any, me_types: set[int] | None = None) -> None:
        self._model = model
        self._accept = accept
        self._me_types = me_types

    def _names(self) -> list[str]:
        self._model.api
        return [n for n, t in self._model._kinds.items() if self._me_types is None or t in self._me_types]

    def __getitem__(self, name: str) -> Identifier:
        obj = self._model._identifier(name)
        if not self._accept(obj):
            raise UnknownIdentifierError(f"'{name}' is a {obj.kind}", name)
        return obj

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def __repr__(self) -> str:
        return "{" + ", ".join(f"{n!r}: {self._model[n]!r}" for n in self._names()) + "}"


# ---- identifiers ----------------------------------------------------------------------------------


class Identifier:
    """An identifier of the model: ``name``, ``kind`` (a word), ``indices``, ``dimension``."""

    kind: str = "identifier"

    def __init__(self, model: Model, name: str, kind: str | None = None) -> None:
        self._model = model
        self._name = name
        if kind is not None:
            self.kind = kind
        self._indices: tuple[str, ...] | None = None
        self._sets: tuple[str, ...] | None = None

    @property
    def name(self) -> str:
        return self._name

    @property
    def model(self) -> Model:
        return self._model

    @property
    def _api(self) -> OrmixAPI:
        return self._model.api

    def _domain(self) -> None:
        if self._indices is None:
            with _native(self._model):
                positions = self._api.identifier_domain(self._name)
            self._indices = tuple(p[0] for p in positions)
            self._sets = tuple(p[1] for p in positions)

    @property
    def indices(self) -> tuple[str, ...]:
        """The names of the identifier's indices, in index order (empty for scalars and sets)."""
        self._domain()
        assert self._indices is not None
        return self._indices

    @property
    def index_sets(self) -> tuple[str, ...]:
        """The set each index runs over, in index order."""
        self._domain()
        assert self._sets is not None
        return self._sets

    @property
    def dimension(self) -> int:
        """The number of indices."""
        return len(self.indices)

    def __repr__(self) -> str:
        if self._model.closed:
            return f"<{type(self).__name__} {self._name} (model closed)>"
        return f"<{type(self).__name__} {self._signature()}>"

    def _signature(self) -> str:
        return self._name + (f"({', '.join(self.indices)})" if self.indices else "")


class Set(Identifier):
    """A set: ``elements`` in set order, ``in``, ``add``, ``assign``, ``to_arrow``."""

    kind = "set"

    @property
    def elements(self) -> list[str]:
        """The element names in set order."""
        with _native(self._model):
            return list(self._api.get_set_values(self._name))

    def __iter__(self) -> Iterator[str]:
        return iter(self.elements)

    def __len__(self) -> int:
        with _native(self._model):
            return self._api.value_count(self._name)

    def __contains__(self, element: object) -> bool:
        if not isinstance(element, (str, datetime.datetime)):
            return False
        try:
            with _native(self._model):
                self._api.element_numbers(self._name, [element])
        except UnknownElementError:
            return False
        except Error as e:
            if e.code == 103 or (e.code == 100 and "not found in" in e.message):
                return False
            raise
        return True

    def add(self, names: str | Sequence[str]) -> None:
        """Adds elements to the set (and its supersets); elements it holds already stay."""
        new = _names_list(names)
        current = self.elements
        held = set(current)
        with _native(self._model):
            self._api.add_set_values(self._name, current + [n for n in new if n not in held])

    def assign(self, names: str | Sequence[str]) -> None:
        """Makes ``names`` the set's elements (its order stays the runtime's)."""
        new = _names_list(names)
        with _native(self._model):
            self._api.add_set_values(self._name, new)

    def to_arrow(self) -> pa.Table:
        """A one-column table of the elements, named after the set."""
        return pa.table({self._name: pa.array(self.elements, pa.string())})

    def __repr__(self) -> str:
        if self._model.closed:
            return super().__repr__()
        return f"<{type(self).__name__} {self._name}: {len(self)} elements>"

    def _repr_html_(self) -> str:
        elements = self._head()
        rows = [(e,) for e in elements]
        more = len(self) - len(elements)
        title = html.escape(repr(self)) + (f" (first {len(elements)})" if more > 0 else "")
        return _html_table(title, [self._name], rows)

    def _head(self) -> list[str]:
        with _native(self._model):
            return [str(key[0]) for key, _ in self._api.head_values(self._name, _HEAD_ROWS)]


class Calendar(Set):
    """A calendar: a read-only set of periods."""

    kind = "calendar"


class Index(Set):
    """An index: it runs over a set, whose elements it shows."""

    kind = "index"

    @property
    def set_name(self) -> str:
        """The set the index runs over."""
        with _native(self._model):
            return self._api.index_set(self._name)


class Parameter(Identifier):
    """A numeric, element or string parameter, a variable or a constraint.

    ``p["Paris", "Rome"]`` reads and ``p["Paris", "Rome"] = 1.5`` writes one value by element
    names (``p.value`` for a scalar) and never empties the identifier.
    """

    kind = "parameter"

    def __len__(self) -> int:
        """The number of values held (values equal to the default are not held)."""
        with _native(self._model):
            return self._api.value_count(self._name)

    @property
    def range(self) -> str | None:
        """The range set of an element parameter, None for other identifiers."""
        if self.kind != "element parameter":
            return None
        with _native(self._model):
            return self._api.range_set(self._name)

    def _tuple(self, key: object) -> int_vector:
        if not isinstance(key, tuple):
            key = (key,)
        for item in key:
            if not isinstance(item, (str, datetime.datetime)):
                raise TypeError(f"{self._name}[...] takes element names (str) or dates, not {type(item).__name__}")
        if len(key) != self.dimension:
            raise KeyError(f"{self._signature()} takes {self.dimension} element name(s), {len(key)} given")
        if not key:
            return int_vector()
        with _native(self._model):
            return self._api.element_numbers(self._name, list(key))

    def __getitem__(self, key: Element | tuple[Element, ...]) -> Any:
        tuple_ = self._tuple(key)
        with _native(self._model):
            return self._api.get_value(self._name, tuple_)

    def __setitem__(self, key: Element | tuple[Element, ...], value: Value) -> None:
        tuple_ = self._tuple(key)
        self._set(tuple_, value)

    def _set(self, tuple_: int_vector, value: Value) -> None:
        if self.kind in ("parameter", "variable", "constraint"):
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"{self._name} holds numbers, not {type(value).__name__}")
            if self._storage() == 2 and isinstance(value, float):
                if not value.is_integer():
                    raise ValueError(f"{self._name} holds whole numbers; {value!r} is not one")
                value = int(value)
        elif self.kind == "string parameter" and not isinstance(value, str):
            raise TypeError(f"{self._name} holds texts, not {type(value).__name__}")
        elif self.kind == "element parameter" and not isinstance(value, (str, datetime.datetime)):
            raise TypeError(f"{self._name} holds elements (names), not {type(value).__name__}")
        with _native(self._model):
            self._api.add_value(self._name, tuple_, value, {"update": True})

    def _storage(self) -> int:
        with _native(self._model):
            return self._api.get_identifier_info(self._name, True).storage_type

    @property
    def value(self) -> Any:
        """The value of a scalar."""
        self._scalar()
        with _native(self._model):
            return self._api.get_value(self._name, int_vector())

    @value.setter
    def value(self, value: Value) -> None:
        self._scalar()
        self._set(int_vector(), value)

    def _scalar(self) -> None:
        if self.dimension:
            raise TypeError(f"{self._signature()} is not a scalar: use {self._name}[...] with element names")

    def to_arrow(self, *, categorical: bool = False, defaults: bool = False) -> pa.Table:
        """The identifier as a table: one column per index, then its value column; one row per
        value held, in element order. ``categorical=True`` gives index (and element) columns as
        dictionary columns in set order. ``defaults`` matters only with several identifiers (see
        :meth:`Model.to_arrow`): one identifier has no empty cells."""
        _flag("categorical", categorical)
        _flag("defaults", defaults)
        with _native(self._model):
            return self._api.get_values_dataframe_arrow(self._name, [], {"categorical": categorical})

    def to_pandas(self, *, categorical: bool = False) -> pandas.DataFrame:
        """The identifier as a pandas DataFrame (see :meth:`to_arrow`)."""
        return self.to_arrow(categorical=categorical).to_pandas()

    @property
    def default(self) -> Any:
        """The identifier's default, the value of every tuple that holds none (0 for numbers, ""
        for texts and element parameters unless the model declares another), as the runtime
        gives it at such a tuple."""
        return _dense.default(self)

    def to_numpy(self, *, fill: Any = None, max_cells: int = _dense.MAX_CELLS) -> numpy.ndarray:
        """A dense array of shape (elements of the set of index 1, of index 2, ...), in set order;
        cells without a value hold the default, or ``fill``. float64 for numbers, int64 for an
        integer parameter (float64 when ``fill`` is not whole, e.g. NaN), objects (str) for
        texts and element names, datetime64 for elements of a calendar; a scalar gives a 0-d
        array. More than ``max_cells`` cells raise ``ValueError``."""
        return _dense.to_numpy(self, fill=fill, max_cells=max_cells)

    def to_xarray(self, *, fill: Any = None, max_cells: int = _dense.MAX_CELLS) -> xarray.DataArray:
        """The dense array (see :meth:`to_numpy`) as an ``xarray.DataArray`` named after the
        identifier: dims are the index names, coords the element names (dates for a calendar)."""
        return _dense.to_xarray(self, fill=fill, max_cells=max_cells)

    def to_dict(self) -> dict[Any, Any]:
        """The values by element key: a name for one index, a tuple of names for several, ``()``
        for a scalar."""
        with _native(self._model):
            return dict(self._api.get_values(self._name))

    def assign(self, data: object, *, extend: Extend = "error", replace: bool = True) -> None:
        """Writes the identifier's values from ``data``: a pyarrow table or record batch reader, a
        pandas DataFrame, any object with ``__arrow_c_stream__`` (columns: one per index, named
        after it, and the value column, named after the identifier or the only other column), or
        a dict keyed by element names (tuples for several indices); or dense data: a numpy array
        of the index sets' shape in set order, an xarray DataArray (dims: the index names, coords:
        element names) or a pandas Series indexed by the index names, whose NaN cells (and cells
        equal to the default) hold no value.

        ``extend``: ``"error"`` (default) refuses an element its set lacks and changes nothing,
        ``"add"`` adds it to the set, ``"skip"`` skips its row. ``replace=True`` (default) makes
        the data the identifier's only values; ``replace=False`` keeps the others.
        """
        options = _options(extend, replace)
        if _dense.is_dense(data):
            data = _dense.as_table(self, data, replace=replace)
        if isinstance(data, Mapping):
            with _native(self._model):
                self._api.add_values(self._name, dict(data), options)
            return
        table = _as_arrow(data)
        table, mapping = self._columns(table)
        options["mapping"] = mapping
        with _native(self._model):
            self._api.add_values_dataframe_arrow(self._name, table, options)

    def _columns(self, table: pa.Table | pa.RecordBatchReader) -> tuple[pa.Table | pa.RecordBatchReader, dict[str, str]]:
        """Checks the columns: every index, the value column; selects them from a table."""
        names = list(table.schema.names)
        indices = list(self.indices)
        missing = [i for i in indices if i not in names]
        if missing:
            raise ValueError(f"{self._signature()} needs the index column(s) " + ", ".join(repr(m) for m in missing) +
                             "; the data has " + ", ".join(repr(n) for n in names))
        others = [n for n in names if n not in indices]
        mapping: dict[str, str] = {}
        if self._name in others:
            value = self._name
        elif len(others) == 1:
            value = others[0]
            mapping = {value: self._name}
        else:
            raise ValueError(f"{self._signature()}: name the value column '{self._name}'; the data has " +
                             ", ".join(repr(n) for n in others) + " besides the indices")
        keep = indices + [value]
        if len(keep) != len(names):
            if isinstance(table, pa.Table):
                table = table.select(keep)
            else:
                extra = [n for n in names if n not in keep]
                raise ValueError(f"{self._signature()}: the stream has other columns (" +
                                 ", ".join(repr(n) for n in extra) + "); pass a table to select from it")
        return table, mapping

    def __repr__(self) -> str:
        if self._model.closed:
            return super().__repr__()
        n = len(self)
        return f"<{type(self).__name__} {self._signature()}: {self.kind}, {n} value{'s' if n != 1 else ''}>"

    def _repr_html_(self) -> str:
        with _native(self._model):
            rows = self._api.head_values(self._name, _HEAD_ROWS)
        n = len(self)
        title = html.escape(repr(self)) + (f" (first {len(rows)} rows)" if n > len(rows) else "")
        columns = list(self.indices) + [self._name]
        return _html_table(title, columns, [tuple(key) + (value,) for key, value in rows])


# ---- procedures ------------------------------------------------------------------------------------

_KIND_OF_WORD = {1: "double", 2: "integer", 4: "string"}
_MODE_OF_WORD = {0x10: "input", 0x20: "output", 0x30: "inout", 0: "input"}


@dataclass(frozen=True)
class Argument:
    """A declared procedure argument: ``kind`` is "double", "integer", "element" or "string",
    ``mode`` "input", "output" or "inout"; ``range`` is an element argument's set."""

    name: str
    kind: str
    mode: str
    optional: bool
    range: str | None = None

    @property
    def required(self) -> bool:
        return not self.optional and self.mode != "output"


@dataclass(frozen=True)
class RunResult:
    """What a procedure run gives: its integer ``result`` and the values of its output and inout
    arguments by name (``run["total"]``)."""

    result: int
    outputs: dict[str, Any] = field(default_factory=dict)

    def __getitem__(self, name: str) -> Any:
        try:
            return self.outputs[name]
        except KeyError:
            raise KeyError(f"no output argument {name!r}{suggest(name, self.outputs)}") from None


class Procedure(Identifier):
    """A procedure: call it with its arguments by name, ``model["PriceRoutes"](rate=1.25)``."""

    kind = "procedure"

    @property
    def arguments(self) -> list[Argument]:
        """The declared arguments, in order."""
        with _native(self._model):
            declared = self._api.procedure_arguments(self._name)
        result = []
        for name, word, range_set in declared:
            is_element = (word >> 16) == 31
            result.append(Argument(name=name, kind="element" if is_element else _KIND_OF_WORD.get(word & 0xF, "unknown"),
                                   mode=_MODE_OF_WORD.get(word & 0x30, "input"), optional=bool(word & 0x80),
                                   range=range_set or None))
        return result

    @property
    def indices(self) -> tuple[str, ...]:
        return ()

    def __call__(self, /, **arguments: object) -> RunResult:
        """Runs the procedure. Arguments are bound by their declared names, whatever their order;
        optional ones may be left out, output ones are never given. Values: a float (or int) for a
        double, an int for an integer, a str for a string, an element name for an element.
        Returns the result and the output and inout arguments' values after the run."""
        declared = self.arguments
        by_name = {a.name: a for a in declared}
        for given in arguments:
            if given not in by_name:
                raise ArgumentError(f"{self._name}() takes {_argument_list(declared) or 'no arguments'}; "
                                    f"got an unexpected argument {given!r}{suggest(given, by_name)}")
        values: list[object] = []
        missing = []
        for a in declared:
            if a.name not in arguments:
                if a.required:
                    missing.append(a.name)
                values.append(None)
                continue
            if a.mode == "output":
                raise ArgumentError(f"{self._name}(): argument {a.name!r} is an output; it is not given but returned")
            value = _argument_value(self._name, a, arguments[a.name])
            if a.kind == "element" and a.range and value != "":
                # An element that the range lacks is named with its set before anything runs.
                with _native(self._model):
                    self._api.element_numbers(a.range, [value])
            values.append(value)
        if missing:
            raise ArgumentError(f"{self._name}() is missing the required argument(s) " +
                                ", ".join(repr(m) for m in missing))
        with _native(self._model, procedure=self._name):
            result, outputs = self._api.run_procedure_values(self._name, values)
        return RunResult(result, {a.name: v for a, v in zip(declared, outputs) if a.mode in ("output", "inout")})

    def __repr__(self) -> str:
        if self._model.closed:
            return super().__repr__()
        return f"<Procedure {self._name}({_argument_list(self.arguments)})>"


def _argument_list(declared: Sequence[Argument]) -> str:
    parts = []
    for a in declared:
        text = f"{a.name}: {a.kind}"
        if a.mode != "input":
            text += f" ({a.mode})"
        if a.optional:
            text += " = optional"
        parts.append(text)
    return ", ".join(parts)


def _argument_value(procedure: str, a: Argument, value: object) -> object:
    def refuse(expected: str) -> NoReturn:
        raise ArgumentError(f"{procedure}(): argument {a.name!r} takes {expected}, not {type(value).__name__}")

    if a.kind == "double":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            refuse("a number")
        return float(value)
    if a.kind == "integer":
        if isinstance(value, bool) or not isinstance(value, int):
            refuse("an int")
        return value
    if a.kind in ("string", "element"):
        if not isinstance(value, str):
            refuse("a str" if a.kind == "string" else f"an element name of {a.range} (str)")
        return value
    refuse("a value of an unknown kind")


# ---- conversions -----------------------------------------------------------------------------------


def _plural(word: str, n: int) -> str:
    if n == 1:
        return word
    return "indices" if word == "index" else word + "s"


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


def _html_table(title: str, columns: Sequence[str], rows: Sequence[Sequence[object]]) -> str:
    head = "".join(f"<th>{html.escape(str(c))}</th>" for c in columns)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(v))}</td>" for v in row) + "</tr>" for row in rows)
    return f"<div><p>{title}</p><table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table></div>"


# ---- opening ------------------------------------------------------------------------------------------

_lock = threading.Lock()
_current: weakref.ref[Model] | None = None


def _forget(model: Model) -> None:
    global _current
    with _lock:
        if _current is not None and _current() is model:
            _current = None


@atexit.register
def _close_at_exit() -> None:
    # A model left open is closed before the interpreter tears its modules down, so that its
    # handles are released in order and nothing is reported at exit.
    model = _current() if _current is not None else None
    if model is not None:
        model.close()


def open(project: str | os.PathLike[str], runtime: str | os.PathLike[str] | None = None, *,
         exposed: str = DEFAULT_EXPOSED_SET) -> Model:
    """Opens a project and walks its model.

    ``project`` is the project to open (for the stand-in: a model document's path or its JSON
    text). ``runtime`` is the folder holding the runtime library; ``None`` means
    ``$ORMIX_RUNTIME_DIR`` when set, else the stand-in runtime installed with the package.
    ``exposed`` names the model's set of exposed identifier names.

    The runtime holds one project per process: while a :class:`Model` is open, opening another
    raises :class:`ProjectOpenError`. Close the first (``model.close()``, or a ``with`` block).
    """
    global _current
    if isinstance(project, os.PathLike):
        project = os.fspath(project)
    if not isinstance(project, str):
        raise TypeError(f"project must be a path or a model text (str), not {type(project).__name__}")
    if runtime is None:
        runtime = os.environ.get("ORMIX_RUNTIME_DIR") or standin.library_dir()
    runtime = os.fspath(runtime)
    if not runtime:
        raise ValueError("runtime must name the folder of the runtime library")
    with _lock:
        open_model = _current() if _current is not None else None
        if open_model is not None and not open_model.closed:
            raise ProjectOpenError(
                f"The project {open_model._label()} is still open: the runtime holds one project per process. "
                "Close it first with model.close() (or open it in a 'with' block).")
        try:
            api = OrmixAPI(runtime, project, False)
        except (OrmixException, OrmixPyException) as e:
            raise translate(e) from e
        try:
            api.walk_model(0, exposed)
        except (OrmixException, OrmixPyException) as e:
            del api
            raise translate(e) from e
        model = Model(api, project, runtime)
        _current = weakref.ref(model)
    return model
