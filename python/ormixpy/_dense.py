"""Dense arrays of parameters: numpy arrays and xarray objects out, dense data in.

Both ways go through the table paths the layer already has. Out: the categorical export gives
each index column as codes in set order, and one numpy assignment puts the values into an array
of the sets' shape. In: the cells that hold a value become a table whose index columns are
dictionary-encoded (codes are array positions, the dictionary the labels), and that table goes
through the same import as any other table, so ``extend=`` and ``replace=`` behave as for tables.
No Python runs per cell.
"""

from __future__ import annotations

import math
import sys
import weakref
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, cast

import numpy as np
import pyarrow as pa

from ormixpy._errors import Error, _native
from ormixpy_cpp import OrmixException, OrmixPyException

if TYPE_CHECKING:
    import pandas
    import xarray

    from ormixpy._identifiers import Parameter
    from ormixpy._model import Model

# The largest dense array made without being asked for more (cells over all dimensions).
MAX_CELLS = 100_000_000

# Defaults already read, by parameter object: a default is part of the declaration, so it is read
# once per open model.
_defaults: weakref.WeakKeyDictionary[Parameter, Any] = weakref.WeakKeyDictionary()


@dataclass
class _Axis:
    """One index of a parameter as a dense axis: its set's elements in set order."""

    index: str
    set_name: str
    names: np.ndarray  # the element names (objects)
    dates: np.ndarray | None = None  # datetime64[ms] of each element when the set is a calendar's

    @property
    def labels(self) -> np.ndarray:
        """The coordinate labels: dates for a calendar's set, else the element names (as numpy
        text, which xarray's plots take as labels)."""
        if self.dates is not None:
            return self.dates
        return self.names.astype(str)


def _xarray() -> Any:
    try:
        import xarray
    except ImportError as e:
        raise ImportError("to_xarray needs the package xarray (pip install xarray; Debian: python3-xarray)") from e
    return xarray


def _sizes(p: Parameter) -> tuple[int, ...]:
    api = p.model.api
    with _native(p.model):
        return tuple(api.value_count(s) for s in p.index_sets)


def _check_size(what: str, shapes: Sequence[tuple[int, ...]], max_cells: int) -> None:
    if isinstance(max_cells, bool) or not isinstance(max_cells, int) or max_cells < 0:
        raise ValueError(f"max_cells must be a whole number of cells (0 or more), not {max_cells!r}")
    cells = sum(math.prod(s) for s in shapes)
    if cells > max_cells:
        shown = " + ".join("(" + ", ".join(str(n) for n in s) + ")" for s in shapes)
        raise ValueError(f"{what}: a dense array of shape {shown} has {cells:,} cells, more than max_cells="
                         f"{max_cells:,}; pass a larger max_cells, or use to_arrow() for the values held only")


def _axes(p: Parameter, table: pa.Table, shape: tuple[int, ...]) -> list[_Axis]:
    """The axes of ``p`` from its categorical export ``table``: an index column of names has the
    set's elements in set order as its dictionary (then any element the set has lost since); a
    column of dates belongs to a calendar's set, whose dates are read from the set."""
    api = p.model.api
    axes = []
    with _native(p.model):
        for k, (index, set_name) in enumerate(zip(p.indices, p.index_sets)):
            column = table.column(k)
            if pa.types.is_dictionary(column.type) and column.num_chunks == 1 and \
                    len(column.chunk(0).dictionary) >= shape[k]:
                names = column.chunk(0).dictionary.slice(0, shape[k]).to_numpy(zero_copy_only=False)
                axes.append(_Axis(index, set_name, names.astype(object)))
                continue
            axis = _Axis(index, set_name, np.array(api.get_set_values(set_name), dtype=object))
            if pa.types.is_timestamp(column.type):
                dates = api.get_values_dataframe_arrow(set_name, []).column(0)
                axis.dates = np.asarray(dates.cast(pa.timestamp("ms"))).astype("datetime64[ms]")
                if len(axis.dates) != len(axis.names):
                    raise Error(f"the calendar set {set_name} gives {len(axis.dates)} dates for "
                                f"{len(axis.names)} elements")
            axes.append(axis)
    return axes


def _positions(column: pa.ChunkedArray, axis: _Axis) -> tuple[np.ndarray, bool]:
    """The position in the axis of each row's element, and whether some row's element lies
    outside the axis (a set that lost an element since the value was written), marked -1."""
    import pandas as pd

    array = column.chunk(0) if column.num_chunks == 1 else column.combine_chunks()
    n = len(axis.names)
    if axis.dates is not None:
        millis = np.asarray(array.cast(pa.timestamp("ms")).cast(pa.int64()))
        where = np.asarray(pd.Index(axis.dates.astype(np.int64)).get_indexer(millis))
        return where, bool(where.size) and int(where.min()) < 0
    assert isinstance(array, pa.DictionaryArray)
    codes: np.ndarray = np.asarray(array.indices)
    dictionary = array.dictionary
    if len(dictionary) == n and column.num_chunks == 1:
        return codes, False
    if len(dictionary) > n and column.num_chunks == 1:
        return np.where(codes < n, codes, -1), True
    where = np.asarray(pd.Index(axis.names).get_indexer(dictionary.to_numpy(zero_copy_only=False)))
    return np.asarray(where[codes]), True


def _held_cells(table: pa.Table, axes: list[_Axis], values: np.ndarray) -> tuple[tuple[np.ndarray, ...], np.ndarray]:
    """The positions of the exported rows' cells, one array per axis, and their values, leaving
    out values at elements that their set no longer holds: they have no cell in the set's shape."""
    found = [_positions(table.column(k), axis) for k, axis in enumerate(axes)]
    positions = [where for where, _ in found]
    if any(outside for _, outside in found):
        inside = np.logical_and.reduce([where >= 0 for where in positions])
        positions = [where[inside] for where in positions]
        values = values[inside]
    return tuple(positions), values


def _values(column: pa.ChunkedArray) -> np.ndarray:
    """The value column as numpy: float64, int64, datetime64[ms], or objects (texts, names)."""
    array = column.chunk(0) if column.num_chunks == 1 else column.combine_chunks()
    if isinstance(array, pa.DictionaryArray):
        # An element parameter: names from the range set's dictionary; a row without an element
        # reads as "".
        names = array.dictionary.to_numpy(zero_copy_only=False).astype(object)
        codes = array.indices.fill_null(-1).to_numpy(zero_copy_only=False)
        return np.where(codes >= 0, names[np.maximum(codes, 0)] if len(names) else "", "").astype(object)
    values = np.asarray(array.cast(pa.timestamp("ms")) if pa.types.is_timestamp(array.type) else array)
    if pa.types.is_timestamp(array.type):
        return values.astype("datetime64[ms]")
    if pa.types.is_integer(array.type):
        return values.astype(np.int64)
    if pa.types.is_floating(array.type):
        return values
    return values.astype(object)


def _dtype(p: Parameter, values: np.ndarray, fill: Any) -> np.dtype[Any]:
    """The array's dtype: the values' own, widened to float64 for an integer parameter filled
    with a fraction or NaN."""
    dtype = values.dtype
    if dtype.kind == "i" and fill is not None:
        if isinstance(fill, bool) or not isinstance(fill, (int, float, np.integer, np.floating)):
            raise TypeError(f"fill for {p.name} (whole numbers) must be a number, not {type(fill).__name__}")
        if not float(fill).is_integer():
            return np.dtype(np.float64)
    if dtype.kind == "f" and fill is not None:
        if isinstance(fill, bool) or not isinstance(fill, (int, float, np.integer, np.floating)):
            raise TypeError(f"fill for {p.name} (numbers) must be a number, not {type(fill).__name__}")
    return dtype


def _fill_of(p: Parameter, values: np.ndarray, fill: Any) -> Any:
    if fill is not None:
        return fill
    if values.dtype.kind == "M":
        return np.datetime64("NaT")
    return default(p)


def to_numpy(p: Parameter, *, fill: Any = None, max_cells: int = MAX_CELLS) -> np.ndarray:
    """See :meth:`Parameter.to_numpy`."""
    array, _ = _dense(p, fill, max_cells)
    return array


def _dense(p: Parameter, fill: Any, max_cells: int) -> tuple[np.ndarray, list[_Axis]]:
    """The dense array of ``p`` and its axes."""
    shape = _sizes(p)
    _check_size(p._signature(), [shape], max_cells)
    table = p.to_arrow(categorical=True)
    values = _values(table.column(table.num_columns - 1))
    if not shape:
        return _scalar(p, values, fill), []
    axes = _axes(p, table, shape)
    cells, values = _held_cells(table, axes, values)
    dtype = _dtype(p, values, fill)
    if values.size == math.prod(shape):
        # Every cell holds a value (the export has one row per tuple): nothing to fill. When the
        # rows come in the array's own order (sets in element order), the values are the array.
        if _in_array_order(cells, shape):
            return np.array(values.reshape(shape), dtype=dtype), axes
        out = np.empty(shape, dtype=dtype)
    else:
        out = np.full(shape, _fill_of(p, values, fill), dtype=dtype)
    # Index arrays of int32 codes, one per axis: numpy places the values without a flat copy.
    out[cells] = values
    return out, axes


def _in_array_order(cells: tuple[np.ndarray, ...], shape: tuple[int, ...]) -> bool:
    """Whether the cells of a full array come row by row in C order (one comparison per cell and
    axis, far cheaper than placing them)."""
    for k, where in enumerate(cells):
        block = where.reshape(math.prod(shape[:k]), shape[k], math.prod(shape[k + 1:]))
        if not (block == np.arange(shape[k], dtype=where.dtype)[None, :, None]).all():
            return False
    return True


def _scalar(p: Parameter, values: np.ndarray, fill: Any) -> np.ndarray:
    """A scalar's 0-d array: its value, or ``fill`` when it holds none."""
    dtype = _dtype(p, values, fill)
    if fill is not None and len(p) == 0:
        return np.array(fill, dtype=dtype)
    if values.size:
        # The export of a scalar gives its value, the default when it holds none.
        return np.array(values[0], dtype=dtype)
    return np.array(p.value if values.dtype.kind != "M" else np.datetime64("NaT"), dtype=dtype)


def default(p: Parameter) -> Any:
    """See :attr:`Parameter.default`: the runtime's default of the declaration, read once per
    parameter object."""
    if p not in _defaults:
        with _native(p.model):
            _defaults[p] = p.model.api.default_value(p.name)
    return _defaults[p]


# ---- xarray --------------------------------------------------------------------------------------


def to_xarray(p: Parameter, *, fill: Any = None, max_cells: int = MAX_CELLS) -> xarray.DataArray:
    """See :meth:`Parameter.to_xarray`."""
    xr = _xarray()
    array, axes = _dense(p, fill, max_cells)
    return cast("xarray.DataArray", xr.DataArray(array, dims=list(p.indices), coords={a.index: a.labels for a in axes},
                                                 name=p.name))


def model_to_xarray(model: Model, names: str | Sequence[str], *, fill: Any = None,
                    max_cells: int = MAX_CELLS) -> xarray.Dataset:
    """See :meth:`Model.to_xarray`."""
    xr = _xarray()
    if isinstance(names, str):
        names = [names]
    parameters = [model.parameters[name] for name in names]
    if not parameters:
        raise ValueError("to_xarray needs at least one identifier name")
    _check_size("to_xarray(" + ", ".join(p.name for p in parameters) + ")", [_sizes(p) for p in parameters], max_cells)
    arrays = [to_xarray(p, fill=fill, max_cells=max_cells) for p in parameters]
    return cast("xarray.Dataset", xr.Dataset({a.name: a for a in arrays}))


# ---- dense data in -------------------------------------------------------------------------------


def is_dense(data: object) -> bool:
    """Whether ``assign`` takes ``data`` as dense: a numpy array, an xarray DataArray, a pandas Series."""
    if isinstance(data, np.ndarray):
        return True
    for module, name in (("xarray", "DataArray"), ("pandas", "Series")):
        loaded = sys.modules.get(module)
        if loaded is not None and isinstance(data, getattr(loaded, name)):
            return True
    return False


def as_table(p: Parameter, data: object, *, replace: bool) -> pa.Table:
    """The table of the cells of dense ``data`` that hold a value, for ``p``'s import: one
    dictionary-encoded column per index (named after it), then the value column named after ``p``.

    NaN (and None, NaT) cells hold no value. With ``replace`` so do cells equal to the default,
    which the emptied identifier would not hold anyway; without it they are kept, so that they
    clear the tuples they cover."""
    if isinstance(data, np.ndarray):
        return _from_ndarray(p, data, replace)
    if isinstance(data, sys.modules["pandas"].Series):
        return _from_series(p, data, replace)
    return _from_dataarray(p, data, replace)


def _given(p: Parameter, values: np.ndarray, replace: bool) -> np.ndarray:
    """The cells that hold a value, as a boolean array of the values' shape."""
    import pandas as pd

    given = ~np.asarray(pd.isna(values))
    if replace and values.dtype.kind != "M":
        with np.errstate(invalid="ignore"):
            equal = np.asarray(values == default(p))
        # A comparison numpy cannot make cell by cell gives one bool; a 0-d array gives a 0-d one.
        if equal.shape == given.shape and equal.dtype == bool:
            given &= ~equal
    return given


def _table(p: Parameter, positions: Sequence[np.ndarray], dictionaries: Sequence[pa.Array],
           values: np.ndarray) -> pa.Table:
    columns: dict[str, pa.Array] = {}
    for index, where, dictionary in zip(p.indices, positions, dictionaries):
        where = np.asarray(where, dtype=np.int32)
        # A label pandas could not code (NaN) is a null element cell, as in a table.
        codes = pa.array(where, mask=where < 0) if where.size and where.min() < 0 else pa.array(where)
        columns[index] = pa.DictionaryArray.from_arrays(codes, dictionary)
    columns[p.name] = _value_array(p, values)
    return pa.table(columns)


def _value_array(p: Parameter, values: np.ndarray) -> pa.Array:
    if values.dtype.kind == "O":
        array = pa.array(values, from_pandas=True)
        if p.kind == "element parameter" and pa.types.is_string(array.type):
            return array.dictionary_encode()
        return array
    if values.dtype.kind in "US":
        array = pa.array(values.astype(object))
        return array.dictionary_encode() if p.kind == "element parameter" else array
    return pa.array(values)


def _dictionary(labels: Any) -> pa.Array:
    """Labels as a dictionary of element names, integers (names by their decimal text) or dates."""
    array = np.asarray(labels)
    if array.dtype.kind in "US":
        array = array.astype(object)
    try:
        return pa.array(array, from_pandas=True)
    except (pa.ArrowInvalid, pa.ArrowTypeError) as e:
        raise TypeError(f"labels must be element names (str) or dates; {e}") from None


def _cells(p: Parameter, values: np.ndarray, replace: bool) -> tuple[list[np.ndarray], np.ndarray]:
    """The positions (one array per dimension) and values of the cells that hold a value."""
    given = _given(p, values, replace)
    if given.ndim == 0:
        return [], values.reshape(1)[given.reshape(1)]
    if given.all():
        flat = values.reshape(-1)
        grid: tuple[np.ndarray, ...] = np.indices(values.shape, dtype=np.int32, sparse=True)
        positions = [np.broadcast_to(g, values.shape).reshape(-1) for g in grid]
        return positions, flat
    where = np.flatnonzero(given)
    return list(np.unravel_index(where, values.shape)), values.reshape(-1)[where]


def _from_ndarray(p: Parameter, data: np.ndarray, replace: bool) -> pa.Table:
    shape = _sizes(p)
    if data.shape != shape:
        raise ValueError(f"{p._signature()}: a numpy array must have the shape of the index sets "
                         f"({', '.join(p.index_sets)}), {shape}; the array's shape is {data.shape}")
    names = _set_labels(p)
    positions, values = _cells(p, data, replace)
    return _table(p, positions, names, values)


def _set_labels(p: Parameter) -> list[pa.Array]:
    """Each index set's elements, in set order, as a dictionary: dates for a calendar's set."""
    api = p.model.api
    out = []
    with _native(p.model):
        for s in p.index_sets:
            if api.is_calendar(s) or _dated(p, s):
                out.append(api.get_values_dataframe_arrow(s, []).column(0).combine_chunks())
            else:
                out.append(pa.array(api.get_set_values(s), pa.string()))
    return out


def _dated(p: Parameter, set_name: str) -> bool:
    """Whether a set's elements are a calendar's periods (a calendar's subset is no calendar, but
    its export holds dates)."""
    api = p.model.api
    try:
        return bool(pa.types.is_timestamp(api.get_values_dataframe_arrow(set_name, []).schema.field(0).type))
    except (OrmixException, OrmixPyException):
        return False


def _from_dataarray(p: Parameter, data: Any, replace: bool) -> pa.Table:
    dims = tuple(str(d) for d in data.dims)
    indices = p.indices
    if sorted(dims) != sorted(indices) or len(set(dims)) != len(dims):
        raise ValueError(f"{p._signature()}: the DataArray's dims ({', '.join(dims) or 'none'}) must be the index "
                         f"names ({', '.join(indices) or 'none, for a scalar'}), in any order")
    data = data.transpose(*indices)
    values = np.asarray(data.values)
    dictionaries: list[pa.Array | None] = []
    for index in indices:
        if index in data.indexes:
            labels = data.indexes[index]
            if not labels.is_unique:
                twice = labels[labels.duplicated()][0]
                raise ValueError(f"{p._signature()}: the DataArray's coordinate {index} holds {twice!r} more than once")
            dictionaries.append(_dictionary(labels))
        else:
            dictionaries.append(None)
    if any(d is None for d in dictionaries):
        # Dims without coordinates are taken in set order, as a numpy array's axes are.
        sets = _set_labels(p)
        for k, index in enumerate(indices):
            if dictionaries[k] is None:
                if values.shape[k] != len(sets[k]):
                    raise ValueError(f"{p._signature()}: dim {index} has no coordinate, so it must have the size of "
                                     f"{p.index_sets[k]}, {len(sets[k])}; it has {values.shape[k]}")
                dictionaries[k] = sets[k]
    positions, given = _cells(p, values, replace)
    return _table(p, positions, [d for d in dictionaries if d is not None], given)


def _from_series(p: Parameter, data: pandas.Series, replace: bool) -> pa.Table:
    import pandas as pd

    indices = p.indices
    index = data.index
    names = [str(n) if n is not None else None for n in index.names]
    if not indices:
        raise ValueError(f"{p.name} is a scalar: assign a value, a 0-d numpy array or a 0-d DataArray")
    if sorted(n or "" for n in names) != sorted(indices):
        raise ValueError(f"{p._signature()}: the Series' index level names ({', '.join(repr(n) for n in names)}) "
                         f"must be the index names ({', '.join(indices)}), in any order")
    values = np.asarray(data.to_numpy())
    given = _given(p, values, replace)
    if isinstance(index, pd.MultiIndex):
        index = index.reorder_levels(list(indices))
        positions = [np.asarray(c)[given] for c in index.codes]
        dictionaries = [_dictionary(level) for level in index.levels]
    else:
        codes, uniques = pd.factorize(index)
        positions = [codes[given]]
        dictionaries = [_dictionary(uniques)]
    return _table(p, positions, dictionaries, values[given])
