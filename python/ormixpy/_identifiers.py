"""The identifier classes: Identifier, Set, Calendar, Index and Parameter."""

from __future__ import annotations

import datetime
import numbers
from collections.abc import Iterator, Mapping, Sequence
from typing import TYPE_CHECKING, Any, TypeAlias

import pyarrow as pa
import pyarrow.compute as pc

from ormixpy import _dense, _repr
from ormixpy._arrow import (
    Columns,
    Duplicates,
    Extend,
    Nulls,
    Rules,
    _as_arrow,
    _flag,
    _layer_options,
    _names_list,
    _options,
    refusals,
    typed_nulls,
)
from ormixpy._errors import Error, UnknownElementError, _native, suggest
from ormixpy._keys import INT32_MAX, INT32_MIN, clean_name, name_fault, number, type_name
from ormixpy_cpp import NodeType, OrmixAPI, Storage, int_vector

if TYPE_CHECKING:
    import numpy
    import pandas
    import xarray

    from ormixpy._model import Model

__all__ = ["Identifier", "Set", "Calendar", "Index", "Parameter"]

Element: TypeAlias = str | datetime.datetime
Value: TypeAlias = float | int | str | datetime.datetime

# Kind words by model-tree node type.
_KIND: dict[int, str] = {
    NodeType.SET: "set", NodeType.INDEX: "index", NodeType.NUMERIC_PARAMETER: "parameter",
    NodeType.ELEMENT_PARAMETER: "element parameter", NodeType.STRING_PARAMETER: "string parameter",
    NodeType.VARIABLE: "variable", NodeType.CONSTRAINT: "constraint", NodeType.PROCEDURE: "procedure",
}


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
        return _repr.identifier_repr(self)

    def _signature(self) -> str:
        return self._name + (f"({', '.join(self.indices)})" if self.indices else "")


class Set(Identifier):
    """A set: ``elements`` in set order, ``in``, ``add``, ``assign``, ``to_arrow``."""

    kind = "set"

    @property
    def elements(self) -> list[str]:
        """The element names in set order."""
        with _native(self._model):
            return list(self._api.get_set_values(self._elements_set()))

    def __iter__(self) -> Iterator[str]:
        return iter(self.elements)

    def __len__(self) -> int:
        with _native(self._model):
            return self._api.value_count(self._elements_set())

    def __contains__(self, element: object) -> bool:
        try:
            key = self._model._as_key(self._elements_set(), element)
            if key is None:
                return False
            with _native(self._model):
                self._api.element_numbers(self._elements_set(), [key])
        except UnknownElementError:
            return False
        except Error as e:
            if e.reason == "tuple_outside_domain":  # an element of the root set that the subset lacks
                return False
            raise
        return True

    @_layer_options
    def add(self, names: str | Sequence[str]) -> None:
        """Adds elements to the set (and its supersets); elements it holds already stay.

        A name with blanks at its ends, a control character or a lone surrogate is refused with
        ``ValueError`` before the set changes: the runtime would keep another spelling of it."""
        new = _element_names(self._name, names)
        # The module adds the names without touching the other members (a refused name leaves the
        # set as it was); the model's write lock orders it with the layer's other writes.
        with self._model._writing():
            self._api.add_set_elements(self._name, new)

    @_layer_options
    def assign(self, names: str | Sequence[str]) -> None:
        """Makes ``names`` the set's elements (its order stays the runtime's). Names are checked as
        :meth:`add` checks them."""
        new = _element_names(self._name, names)
        with self._model._writing():
            self._api.add_set_values(self._name, new)

    @_layer_options
    def to_arrow(self) -> pa.Table:
        """A one-column table of the elements in set order, named after the set: element names,
        or for a calendar its periods as timestamps, as the table export writes them."""
        with _native(self._model):
            if self._api.is_calendar(self._name):
                table = self._api.get_values_dataframe_arrow(self._elements_set(), [], {})
                return table.rename_columns([self._name])
            return pa.table({self._name: pa.array(self._api.get_set_values(self._elements_set()), pa.string())})

    def _elements_set(self) -> str:
        """The set whose elements this one shows: the set itself; an index shows its set's."""
        return self._name

    def __repr__(self) -> str:
        return _repr.set_repr(self)

    def _repr_html_(self) -> str:
        return _repr.set_html(self)


def _without_empty_element(table: pa.Table | pa.RecordBatchReader, column: str) -> pa.Table:
    """A scalar element parameter's rows without those whose value is empty or null: the export
    writes a scalar without an element as one such row ("" plain, null categorical), and for the one
    tuple of a scalar "no element" and "no value" are the same state, so it is not refused."""
    if isinstance(table, pa.RecordBatchReader):
        table = table.read_all()
    values = table.column(column)
    if pa.types.is_dictionary(values.type):
        values = values.cast(values.type.value_type)
    if not (pa.types.is_string(values.type) or pa.types.is_large_string(values.type) or pa.types.is_null(values.type)):
        return table
    return table.filter(pc.invert(pc.fill_null(pc.equal(values, ""), True)))


def _element_names(set_name: str, names: str | Sequence[str]) -> list[str]:
    result = _names_list(names)
    for position, name in enumerate(result):
        fault = name_fault(name)
        if fault is not None:
            where = "" if isinstance(names, str) else f" (position {position})"
            kept = clean_name(name)
            hint = f"; write it as it is to be kept: {kept!r}" if kept and kept != name and "surrogate" not in fault else ""
            raise ValueError(f"Element name {name!r}{where} for set {set_name} {fault}{hint}")
    return result


class Calendar(Set):
    """A calendar: a read-only set of periods."""

    kind = "calendar"


class Index(Set):
    """An index: it runs over a set, whose elements it lists (a subset's, a calendar's)."""

    kind = "index"

    @property
    def set_name(self) -> str:
        """The set the index runs over."""
        with _native(self._model):
            return self._api.index_set(self._name)

    def _elements_set(self) -> str:
        return self.set_name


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
        if len(key) != self.dimension:
            if self.dimension == 0:
                raise TypeError(f"{self._name} is a scalar: it takes no element key; use {self._name}.value")
            raise TypeError(f"{self._signature()} takes {self.dimension} element(s), one per index "
                            f"({', '.join(self.indices)}); {len(key)} given: {key!r}")
        if not key:
            return int_vector()
        items = [self._model._key_item(self, position, item) for position, item in enumerate(key)]
        try:
            with _native(self._model):
                return self._api.element_numbers(self._name, items)
        except UnknownElementError as e:
            raise self._model._element_hint(self, key, items, e) from e.__cause__

    def __getitem__(self, key: Element | tuple[Element, ...]) -> Any:
        tuple_ = self._tuple(key)
        with _native(self._model):
            return self._api.get_value(self._name, tuple_)

    def __setitem__(self, key: Element | tuple[Element, ...], value: Value) -> None:
        tuple_ = self._tuple(key)
        self._set(tuple_, value)

    def _set(self, tuple_: int_vector, value: Value) -> None:
        written: object = value
        if self.kind in ("parameter", "variable", "constraint"):
            written = self._number(value)
        elif self.kind == "string parameter":
            if not isinstance(value, str):
                raise TypeError(f"{self._name} holds texts (str), not {type_name(value)}")
            if name_fault(value) == "holds a lone surrogate, which is no character":
                raise ValueError(f"The text for {self._name} holds a lone surrogate, which is no character")
            written = str(value)
        elif self.kind == "element parameter":
            written = self._model._element_value(self, value)
        with self._model._writing():
            self._api.add_value(self._name, tuple_, written, {"update": True})

    def _number(self, value: object) -> int | float:
        whole = self._storage() == Storage.INTEGER
        converted = number(value, integer=whole)
        if converted is None:
            if isinstance(value, (bool, str)) or not isinstance(value, numbers.Real):
                raise TypeError(f"{self._name} holds numbers, not {type_name(value)}")
            if whole:
                raise ValueError(f"{self._name} holds whole numbers; {value!r} is not one")
            raise ValueError(f"{self._name} holds numbers a float can hold; {_short(value)} is not one")
        if whole and not INT32_MIN <= converted <= INT32_MAX:
            raise ValueError(f"{self._name} holds whole numbers of 32 bits ({INT32_MIN} to {INT32_MAX}); "
                             f"{_short(value)} is out of that range")
        return converted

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

    @_layer_options
    def to_arrow(self, *, categorical: bool = False, defaults: bool = False) -> pa.Table:
        """The identifier as a table: one column per index, then its value column; one row per
        value held, in element order. ``categorical=True`` gives index (and element) columns as
        dictionary columns in set order. ``defaults`` matters only with several identifiers (see
        :meth:`Model.to_arrow`): one identifier has no empty cells."""
        _flag("categorical", categorical)
        _flag("defaults", defaults)
        with _native(self._model):
            return self._api.get_values_dataframe_arrow(self._name, [], {"categorical": categorical})

    @_layer_options
    def to_pandas(self, *, categorical: bool = False) -> pandas.DataFrame:
        """The identifier as a pandas DataFrame (see :meth:`to_arrow`)."""
        return self.to_arrow(categorical=categorical).to_pandas()

    @property
    def default(self) -> Any:
        """The identifier's default, the value of every tuple that holds none, as the runtime
        reports it: 0 for numbers and "" for texts unless the model declares another; for an
        element parameter the element as item access gives it, "" for none."""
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

    @_layer_options
    def to_dict(self) -> dict[Any, Any]:
        """The values by element key: a name for one index, a tuple of names for several, ``()``
        for a scalar. A scalar element parameter without an element holds no value and has no
        entry, as a tuple without an element has none, so that ``assign(to_dict())`` keeps it so."""
        with _native(self._model):
            values = dict(self._api.get_values(self._name))
        if self.kind == "element parameter" and values.get(()) is None:
            values.pop((), None)
        return values

    @_layer_options
    def assign(self, data: object, *, extend: Extend = "error", replace: bool = True, nulls: Nulls = "error",
               duplicates: Duplicates = "error", columns: Mapping[str, str] | None = None) -> None:
        """Writes the identifier's values from ``data``: a pyarrow table or record batch reader, a
        pandas DataFrame, any object with ``__arrow_c_stream__`` (columns: one per index, named
        after it, and the value column, named after the identifier or the only other column), or
        a dict keyed by element names (tuples for several indices); or dense data: a numpy array
        of the index sets' shape in set order, an xarray DataArray (dims: the index names, coords:
        element names) or a pandas Series indexed by the index names, whose NaN cells (and cells
        equal to the default) hold no value.

        Data rules, checked before anything changes (a refusal leaves the identifier as it was):

        - ``nulls="error"`` (default) refuses a null or NaN value cell and a null or empty element
          cell, raising :class:`ormixpy.DataError` naming the row and the column; ``nulls="skip"``
          skips such rows (a null value cell then leaves no value at its tuple).
        - ``duplicates="error"`` (default) refuses two rows for one tuple, naming the tuple and
          both rows; ``duplicates="last"`` keeps the last.
        - An integer identifier takes whole numbers only: 2.5 raises ``DataError`` naming the value,
          the row and the identifier (never rounded).
        - Element names are matched as written; the import removes blanks at the ends of a name.

        ``extend``: ``"error"`` (default) refuses an element its set lacks and changes nothing,
        ``"add"`` adds it to the set, ``"skip"`` skips its row. ``replace=True`` (default) makes
        the data the identifier's only values; ``replace=False`` keeps the others. ``columns``
        maps the data's column names to index names and to the identifier's name
        (``columns={"plant": "k", "cap": "Capacity"}``) when they differ.
        """
        options = _options(extend, replace)
        rules = Rules.of(nulls, duplicates)
        if columns is not None and not isinstance(columns, Mapping):
            raise TypeError(f"columns must be a dict of data column name to index or identifier name, "
                            f"not {type(columns).__name__}")
        if _dense.is_dense(data):
            data = _dense.as_table(self, data, replace=replace)
        if isinstance(data, Mapping):
            if columns is not None:
                raise TypeError("columns= names the columns of a table; a dict has none (its keys are element tuples)")
            values = self._model._checked_dict(self, data, rules)
            options |= rules.options()
            described = Columns(self._name, list(self.indices), {self._name: self._name})
            if self.kind == "element parameter" and any(isinstance(v, datetime.datetime) for v in values.values()):
                # The dict import takes element values by name only: periods go as a table of dates.
                keys = [k if isinstance(k, tuple) else (k,) for k in values]
                columns_ = {index: [k[i] for k in keys] for i, index in enumerate(self.indices)}
                columns_[self._name] = [v if isinstance(v, datetime.datetime) else None for v in values.values()]
                with self._model._writing(subject=self._name), refusals(described):
                    self._api.add_values_dataframe_arrow(self._name, pa.table(columns_), options)
                return
            with self._model._writing(subject=self._name), refusals(described):
                self._api.add_values(self._name, values, options)
            return
        table = _as_arrow(data)
        table, mapping, index_columns, value_column = self._columns(table, dict(columns or {}))
        table = typed_nulls(table)
        if self.kind == "element parameter" and self.dimension == 0:
            table = _without_empty_element(table, value_column)
        options |= rules.options()
        options["mapping"] = mapping
        with self._model._writing(subject=self._name), \
                refusals(Columns(self._name, index_columns, {value_column: self._name})):
            self._api.add_values_dataframe_arrow(self._name, table, options)

    def _columns(self, table: pa.Table | pa.RecordBatchReader,
                 columns: dict[str, str]) -> tuple[pa.Table | pa.RecordBatchReader, dict[str, str], list[str], str]:
        """Checks the columns: every index, the value column; selects them from a table. Returns the
        data, the low-level mapping (column to identifier), the index columns in index order and
        the value column's name."""
        names = list(table.schema.names)
        indices = list(self.indices)
        targets = set(indices) | {self._name}
        for column, target in columns.items():
            if not isinstance(column, str) or not isinstance(target, str):
                raise TypeError("columns maps column names (str) to index or identifier names (str)")
            if column not in names:
                raise ValueError(f"{self._signature()}: columns= names the column {column!r}, which the data lacks"
                                 f"{suggest(column, names)}; the data has " + ", ".join(repr(n) for n in names))
            if target not in targets:
                raise ValueError(f"{self._signature()}: columns= maps {column!r} to {target!r}, which is neither an "
                                 f"index of {self._name} nor {self._name}{suggest(target, targets)}")
        named = {columns.get(n, n): n for n in names}  # index or identifier name -> column
        missing = [i for i in indices if i not in named]
        if missing:
            raise ValueError(f"{self._signature()} needs the index column(s) " + ", ".join(repr(m) for m in missing) +
                             "; the data has " + ", ".join(repr(n) for n in names) +
                             " (name them with columns={'column': 'index'})")
        index_columns = [named[i] for i in indices]
        others = [n for n in names if n not in index_columns]
        if self._name in named and named[self._name] in others:
            value = named[self._name]
        elif len(others) == 1:
            value = others[0]
        else:
            raise ValueError(f"{self._signature()}: name the value column '{self._name}' (or map it with "
                             f"columns={{'column': '{self._name}'}}); the data has " +
                             ", ".join(repr(n) for n in others) + " besides the indices")
        mapping = {c: t for c, t in columns.items() if c != t}
        if value != self._name:
            mapping[value] = self._name
        keep = index_columns + [value]
        if len(keep) != len(names):
            if isinstance(table, pa.Table):
                table = table.select(keep)
            else:
                extra = [n for n in names if n not in keep]
                raise ValueError(f"{self._signature()}: the stream has other columns (" +
                                 ", ".join(repr(n) for n in extra) + "); pass a table to select from it")
        return table, mapping, index_columns, value

    def __repr__(self) -> str:
        return _repr.parameter_repr(self)

    def _repr_html_(self) -> str:
        return _repr.parameter_html(self)


def _short(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 24 else text[:12] + "..." + f" ({len(text)} digits)"
