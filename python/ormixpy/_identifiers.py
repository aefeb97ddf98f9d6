"""The identifier classes: Identifier, Set, Calendar, Index and Parameter."""

from __future__ import annotations

import datetime
from collections.abc import Iterator, Mapping, Sequence
from typing import TYPE_CHECKING, Any, TypeAlias

import pyarrow as pa

from ormixpy import _dense, _repr
from ormixpy._arrow import Extend, _as_arrow, _flag, _layer_options, _names_list, _options
from ormixpy._errors import Error, UnknownElementError, _native
from ormixpy_cpp import OrmixAPI, int_vector

if TYPE_CHECKING:
    import numpy
    import pandas
    import xarray

    from ormixpy._model import Model

__all__ = ["Identifier", "Set", "Calendar", "Index", "Parameter"]

Element: TypeAlias = str | datetime.datetime
Value: TypeAlias = float | int | str | datetime.datetime

# Kind words by model-tree node type.
_KIND = {1: "set", 4: "index", 10: "parameter", 11: "element parameter", 12: "string parameter", 20: "variable",
         30: "constraint", 100: "procedure"}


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
        if not isinstance(element, (str, datetime.datetime)):
            return False
        try:
            with _native(self._model):
                self._api.element_numbers(self._elements_set(), [element])
        except UnknownElementError:
            return False
        except Error as e:
            if e.code == 103 or (e.code == 100 and "not found in" in e.message):
                return False
            raise
        return True

    @_layer_options
    def add(self, names: str | Sequence[str]) -> None:
        """Adds elements to the set (and its supersets); elements it holds already stay."""
        new = _names_list(names)
        # The module's only element-writing call for a set replaces its members, so the set is
        # read and written back whole; every writing method of the layer holds the model's write
        # lock, so no other thread's elements (and the values that use them) are lost in between.
        with self._model._writing():
            current = list(self._api.get_set_values(self._name))
            held = set(current)
            self._api.add_set_values(self._name, current + [n for n in new if n not in held])

    @_layer_options
    def assign(self, names: str | Sequence[str]) -> None:
        """Makes ``names`` the set's elements (its order stays the runtime's)."""
        new = _names_list(names)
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
        with self._model._writing():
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

    @_layer_options
    def to_dict(self) -> dict[Any, Any]:
        """The values by element key: a name for one index, a tuple of names for several, ``()``
        for a scalar."""
        with _native(self._model):
            return dict(self._api.get_values(self._name))

    @_layer_options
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
            with self._model._writing():
                self._api.add_values(self._name, dict(data), options)
            return
        table = _as_arrow(data)
        table, mapping = self._columns(table)
        options["mapping"] = mapping
        with self._model._writing():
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
        return _repr.parameter_repr(self)

    def _repr_html_(self) -> str:
        return _repr.parameter_html(self)
