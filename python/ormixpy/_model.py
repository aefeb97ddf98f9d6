"""``ormixpy.open``, the Model that owns the open project, and its views of the identifiers.

Every method goes down to one bound method of ``ormixpy_cpp.OrmixAPI``; this layer adds names,
checks and the exception tree, never a second data path.
"""

from __future__ import annotations

import atexit
import builtins
import contextlib
import datetime
import numbers
import os
import re
import threading
import weakref
from collections.abc import Iterator, Mapping, Sequence
from collections.abc import Set as AbstractSet
from typing import TYPE_CHECKING, Any, cast

import pyarrow as pa

from ormixpy import _dense, _messages, _repr, standin
from ormixpy._arrow import (
    Columns,
    Duplicates,
    Extend,
    Nulls,
    Rules,
    _as_arrow,
    _flag,
    _layer_options,
    _options,
    refusals,
    typed_nulls,
)
from ormixpy._errors import (
    DataError,
    Error,
    ModelLoadError,
    ProjectClosedError,
    ProjectOpenError,
    UnknownElementError,
    UnknownIdentifierError,
    _native,
    suggest,
    translate,
)
from ormixpy._identifiers import _KIND, Calendar, Identifier, Index, Parameter, Set, _without_empty_element
from ormixpy._keys import calendar_position, clean_name, is_position_form, name_fault, number, type_name
from ormixpy._procedures import Procedure, RunResult
from ormixpy_cpp import NodeType, OrmixAPI, OrmixException, OrmixPyException, Storage

if TYPE_CHECKING:
    import xarray

__all__ = ["open", "Model"]

# Node types of identifiers with values, and of those with numbers.
_NUMERIC_NODES = frozenset({NodeType.NUMERIC_PARAMETER, NodeType.VARIABLE, NodeType.CONSTRAINT})
_VALUE_NODES = _NUMERIC_NODES | {NodeType.ELEMENT_PARAMETER, NodeType.STRING_PARAMETER}

# A set with more elements than this is not searched for "did you mean" suggestions.
_SUGGESTION_LIMIT = 100_000

DEFAULT_EXPOSED_SET = "ExposedIdentifiers"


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
        self._calendars: dict[str, str | None] = {}
        self._period_names: dict[str, dict[int, str]] = {}  # calendars are read-only: never stale
        # Held by every method that changes the model's data, so that Set.add's read and write of
        # the set see no other thread's change in between.
        self._write_lock = threading.RLock()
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

    @contextlib.contextmanager
    def _writing(self, procedure: str | None = None, subject: str | None = None) -> Iterator[None]:
        """A call that changes data: under the model's write lock, its errors translated (naming
        ``subject`` where they do not)."""
        with self._write_lock, _native(self, procedure, subject):
            yield

    # ---- identifiers ----------------------------------------------------------------------------

    def __getitem__(self, name: str) -> Set | Parameter | Procedure:
        """The identifier or procedure called ``name``: a :class:`Set` (a :class:`Calendar` and an
        :class:`Index` are sets), a :class:`Parameter` or a :class:`Procedure`. The typed accessors
        :meth:`parameter`, :meth:`set` and :meth:`procedure` give one class and check it."""
        return cast("Set | Parameter | Procedure", self._identifier(name))

    def parameter(self, name: str) -> Parameter:
        """The parameter, variable or constraint called ``name``."""
        return self.parameters[name]

    def set(self, name: str) -> Set:
        """The set, calendar or index called ``name``."""
        found = self._identifier(name)
        if not isinstance(found, Set):
            raise UnknownIdentifierError(f"{name!r} is a {found.kind}, not a set", name)
        return found

    def procedure(self, name: str) -> Procedure:
        """The procedure called ``name``."""
        return self.procedures[name]

    def _identifier(self, name: str) -> Identifier:
        api = self.api
        if not isinstance(name, str):
            raise TypeError(f"identifier names are str, not {type(name).__name__}")
        found = self._objects.get(name)
        if found is not None:
            return found
        me_type = self._kinds.get(name)
        if me_type is None:
            raise UnknownIdentifierError(f"The model has no identifier {name!r}{suggest(name, self._kinds)}", name)
        obj: Identifier
        if me_type == NodeType.PROCEDURE:
            obj = Procedure(self, name)
        elif me_type == NodeType.INDEX:
            obj = Index(self, name)
        elif me_type == NodeType.SET:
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
        return cast(Mapping[str, Set], _View(self, lambda obj: type(obj) in (Set, Calendar), {NodeType.SET}, "a set"))

    @property
    def parameters(self) -> Mapping[str, Parameter]:
        """Numeric, element and string parameters, variables and constraints by name."""
        return cast(Mapping[str, Parameter], _View(self, lambda obj: isinstance(obj, Parameter), _VALUE_NODES,
                                                     "a parameter"))

    @property
    def procedures(self) -> Mapping[str, Procedure]:
        """Procedures by name."""
        return cast(Mapping[str, Procedure], _View(self, lambda obj: isinstance(obj, Procedure), {NodeType.PROCEDURE},
                                                   "a procedure"))

    # ---- bulk data ------------------------------------------------------------------------------

    @_layer_options
    def assign(self, table: object, mapping: Mapping[str, str] | None = None, *, extend: Extend = "error",
               replace: bool = True, nulls: Nulls = "error", duplicates: Duplicates = "error") -> None:
        """Writes every column of ``table`` into the identifier it names (after ``mapping``, a
        ``{column: identifier}`` dict): index columns and the value columns of identifiers that
        share one index domain.

        The data rules of :meth:`Parameter.assign` hold, checked before anything changes:
        ``nulls="error"`` (default) refuses null or NaN value cells and null or empty element cells
        (``"skip"`` skips them), ``duplicates="error"`` (default) refuses two rows for one tuple
        (``"last"`` keeps the last), and integer identifiers take whole numbers only.

        ``extend``: what an element that its set lacks does: ``"error"`` (raise
        :class:`UnknownElementError`, nothing changes), ``"add"`` (add it to the set) or ``"skip"``
        (skip the row). ``replace=False`` keeps the identifiers' other values.

        In a table of scalars, an empty (or null) cell of an element parameter is "no element", as
        :meth:`to_arrow` writes it, not a missing value.
        """
        options = _options(extend, replace)
        rules = Rules.of(nulls, duplicates)
        if mapping is not None and not isinstance(mapping, Mapping):
            raise TypeError(f"mapping must be a dict of column name to identifier name, not {type(mapping).__name__}")
        names = dict(mapping or {})
        data = _as_arrow(table)
        elements: list[str] = []
        values: dict[str, str] = {}
        for column in data.schema.names:
            target = names.get(column, column)
            if target not in self._kinds:
                raise UnknownIdentifierError(
                    f"Column '{column}' names no identifier of the model: {target!r}{suggest(target, self._kinds)}",
                    target)
            if self._kinds[target] == NodeType.INDEX:
                elements.append(column)
            elif self._kinds[target] in _VALUE_NODES:
                values[column] = target
        data = typed_nulls(data)
        options |= rules.options()
        options["mapping"] = names
        # A scalar element parameter without an element exports as one empty cell; for the one tuple
        # of a scalar "no element" and "no value" are the same state, so such a cell writes none
        # (as Parameter.assign takes it) instead of being refused as a missing value.
        unset: list[str] = []
        if not elements and any(self._kinds[target] == NodeType.ELEMENT_PARAMETER for target in values.values()):
            if isinstance(data, pa.RecordBatchReader):
                data = data.read_all()  # a table of scalars: one row
            if data.num_rows == 1:
                unset = [column for column, target in values.items()
                         if self._kinds[target] == NodeType.ELEMENT_PARAMETER
                         and _without_empty_element(data, column).num_rows == 0]
        with self._writing(), refusals(Columns("assign", elements, values)):
            if not unset:
                self.api.multi_add_values_dataframe_arrow(data, options)
            elif len(unset) < data.num_columns:
                self.api.multi_add_values_dataframe_arrow(data.drop_columns(unset), options)
            for column in unset:
                self.api.add_values_dataframe_arrow(names.get(column, column), data.select([column]).slice(0, 0),
                                                    options)

    @_layer_options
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

    def run(self, name: str, /, arguments: Mapping[str, object] | None = None, *, timeout: float | None = None,
            **kwargs: object) -> RunResult:
        """Runs procedure ``name`` with its arguments by name; see :meth:`Procedure.run` for
        ``arguments`` (a mapping, for argument names that collide with these options) and
        ``timeout`` (seconds; raises :class:`ormixpy.RunTimeout`)."""
        procedure = self._identifier(name)
        if not isinstance(procedure, Procedure):
            raise Error(f"'{name}' is a {procedure.kind}, not a procedure")
        return procedure.run(arguments, timeout=timeout, **kwargs)

    def interrupt(self) -> bool:
        """Stops the procedure run in progress, which then raises :class:`ormixpy.RunInterrupted`.
        Callable from any thread (a server's request handler, a signal handler, a timer); it does
        not wait for the run to end. Returns whether a run was in progress; without one (or once
        the model is closed) it does nothing, and it never stops a later run. The runtime runs one
        project per process: every run in progress stops."""
        api = self._api
        if api is None:
            return False
        return bool(api.interrupt_execution())

    # ---- element keys ---------------------------------------------------------------------------

    def _is_calendar(self, set_name: str) -> bool:
        """Whether ``set_name`` is a calendar or a subset of one."""
        return self._calendar_of(set_name) is not None

    def _calendar_of(self, set_name: str) -> str | None:
        """The calendar whose periods ``set_name`` holds (itself, or its root for a subset), or None."""
        if set_name in self._calendars:
            return self._calendars[set_name]
        api = self.api
        found: str | None = None
        with _native(self):
            if api.is_calendar(set_name):
                found = set_name
            else:
                # A subset's root is the range of an index over it.
                for name, me_type in self._kinds.items():
                    if me_type == NodeType.INDEX and api.index_set(name) == set_name:
                        root = api.range_set(name)
                        found = root if root and root != set_name and api.is_calendar(root) else None
                        break
        self._calendars[set_name] = found
        return found

    def _calendar_key(self, set_name: str, when: datetime.datetime, *,
                      by_name: bool = False) -> str | datetime.datetime:
        """What the module takes for the period holding ``when`` in calendar (or calendar subset)
        ``set_name``: the date for a calendar; the period's name for a subset, whose lookups go by
        name, and wherever ``by_name``."""
        calendar = self._calendar_of(set_name)
        if calendar is None or (calendar == set_name and not by_name):
            return when
        with _native(self):
            number = self.api.element_numbers(calendar, [when])[0]
        names = self._period_names.get(calendar)
        if names is None:
            with _native(self):
                periods = self.api.get_set_values(calendar)
                names = {self.api.element_numbers(calendar, [n])[0]: n for n in periods}
            self._period_names[calendar] = names
        return names[number]

    def _as_key(self, set_name: str, item: object, *, lookup: bool = True) -> str | datetime.datetime | None:
        """``item`` as the module takes an element of ``set_name``, or None when it can name none:
        a calendar position in any form (or a period's name), or an element name as the runtime keeps
        names."""
        if self._is_calendar(set_name) and (isinstance(item, str) or is_position_form(item)):
            when = calendar_position(item)
            if when is not None:
                # Lookups by element_numbers find a subset's periods by name; imports by date.
                return self._calendar_key(set_name, when) if lookup else when
        if isinstance(item, str):
            return item if name_fault(item) is None or self._holds_exactly(set_name, item) else None
        return None

    def _holds_exactly(self, set_name: str, name: str) -> bool:
        """Whether ``set_name`` holds an element spelt exactly ``name`` although cleaning would change
        the name (a model document's element with a blank or a U+FEFF at an end): such an element is
        named as it is, so that what the model gives out can be given back."""
        if name_fault(name) == "holds a lone surrogate, which is no character":
            return False
        try:
            with _native(self):
                return self.api.element_numbers(set_name, [name])[0] != 0
        except Error:
            return False

    def _key_item(self, identifier: Identifier, position: int, item: object, *,
                  lookup: bool = True) -> str | datetime.datetime:
        """One item of an element key as the module takes it (for a lookup, or for an import), or
        the error saying why it names nothing."""
        set_name, index = identifier.index_sets[position], identifier.indices[position]
        key = self._as_key(set_name, item, lookup=lookup)
        if key is not None:
            return key
        if isinstance(item, str):
            raise UnknownElementError(f"{identifier.name}[...]: {item!r} is no element of {set_name} (index "
                                      f"{index}): the name {name_fault(item)}"
                                      f"{self._suggestion(clean_name(item), set_name)}", item, set_name)
        if self._is_calendar(set_name):
            raise TypeError(f"{identifier.name}[...]: index {index} runs over calendar {set_name}; it takes a date "
                            "(datetime, date, ISO text, pandas.Timestamp, numpy.datetime64) or a period's name, "
                            f"not {type_name(item)}")
        raise TypeError(f"{identifier.name}[...]: index {index} runs over {set_name}; it takes element names (str), "
                        f"not {type_name(item)}")

    def _element_value(self, parameter: Identifier, value: object, *, lookup: bool = True) -> str | datetime.datetime:
        """An element parameter's value as the module takes it ("" assigns no element)."""
        with _native(self):
            range_set = self.api.range_set(parameter.name)
        if value == "" and isinstance(value, str):
            return ""
        key = self._as_key(range_set, value, lookup=lookup) if isinstance(value, str) or is_position_form(value) else None
        if key is not None:
            return key
        if isinstance(value, str):
            raise ValueError(f"{parameter.name}: {value!r} is no element of {range_set}: the name {name_fault(value)}"
                             f"{self._suggestion(clean_name(value), range_set)}")
        dates = ", or dates" if self._is_calendar(range_set) else ""
        raise TypeError(f"{parameter.name} holds elements of {range_set} (names{dates}), not {type_name(value)}")

    def _element_hint(self, identifier: Identifier, key: tuple[object, ...], items: Sequence[object],
                      error: UnknownElementError) -> UnknownElementError:
        """The error of an element key, naming the identifier and the key, with a hint when the
        element belongs to another index's set (the key's elements in the wrong order)."""
        text = f"{identifier.name}[{', '.join(repr(k) for k in key)}]: {error.message}"
        element, set_name = error.element, error.set_name
        sets = identifier.index_sets
        if element is not None and set_name is not None:
            for other in dict.fromkeys(sets):
                if other == set_name or self._is_calendar(other):
                    continue
                try:
                    self.api.element_numbers(other, [element])
                except (OrmixException, OrmixPyException):
                    continue
                text = (f"{identifier.name}[{', '.join(repr(k) for k in key)}]: {element!r} is an element of {other}, "
                        f"not of {set_name}; the indices are ({', '.join(identifier.indices)})")
                break
        return error._reworded(text)

    def _suggestion(self, name: str, set_name: str) -> str:
        if self._api is None:
            return ""
        try:
            if self._api.value_count(set_name) > _SUGGESTION_LIMIT:
                return ""
            return suggest(name, self._api.get_set_values(set_name))
        except (OrmixException, OrmixPyException):
            return ""

    def _checked_dict(self, parameter: Identifier, data: Mapping[Any, Any], rules: Rules) -> dict[Any, Any]:
        """A dict for the module's import, checked by the rules of ``assign`` before anything changes:
        keys by the element rule (calendar positions in every form), values by the identifier's kind.
        The dict's own checks run here, where its keys are converted (two keys that name one tuple
        meet only after conversion); the import checks the same rules again."""
        dimension = parameter.dimension
        kind = parameter.kind
        whole = kind in ("parameter", "variable", "constraint") and getattr(parameter, "_storage")() == Storage.INTEGER
        result: dict[Any, Any] = {}
        seen: dict[tuple[object, ...], object] = {}
        for key, value in data.items():
            items = key if isinstance(key, tuple) else (key,)
            if len(items) != dimension:
                raise TypeError(f"{parameter._signature()}: the key {key!r} has {len(items)} element(s); the keys "
                                f"have {dimension}, one per index ({', '.join(parameter.indices)})")
            converted = []
            for position, item in enumerate(items):
                if item is None or item == "":
                    if rules.nulls == "error":
                        raise DataError(f"{parameter.name}: the key {key!r} has {'no' if item is None else 'an empty'} "
                                        f"element for index {parameter.indices[position]} (nulls='skip' skips it)")
                    converted.append(item)
                    continue
                if isinstance(item, numbers.Integral) and not isinstance(item, bool):
                    converted.append(str(int(item)))  # an integer names the element of its decimal text
                    continue
                converted.append(self._key_item(parameter, position, item, lookup=False))
            if value is None or (isinstance(value, float) and value != value) or \
                    (type(value).__module__ == "numpy" and value != value):
                if rules.nulls == "error":
                    raise DataError(f"{parameter.name}: the value for {key!r} is {'None' if value is None else 'NaN'}; "
                                    "a missing value is refused, not skipped (nulls='skip' leaves no value there)")
                continue
            if kind in ("parameter", "variable", "constraint") and not isinstance(value, (bool, str)) and \
                    isinstance(value, numbers.Real):
                exact = number(value, integer=whole)
                if exact is None and whole:
                    raise DataError(f"{parameter.name}: the value {value!r} for {key!r} is not a whole number, and "
                                    f"{parameter.name} holds whole numbers")
                if exact is not None:
                    value = exact
            elif kind == "element parameter" and value != "":
                value = self._element_value(parameter, value, lookup=False)
            new_key = tuple(converted) if isinstance(key, tuple) else converted[0]
            identity = tuple(converted)
            if identity in seen and rules.duplicates == "error":
                raise DataError(f"{parameter.name}: the keys {seen[identity]!r} and {key!r} name the same tuple; "
                                "each tuple may have one value (duplicates='last' keeps the last)")
            seen[identity] = key
            result[new_key] = value
        return result

    # ---- snapshots ------------------------------------------------------------------------------

    def save(self, folder: str | os.PathLike[str], names: str | Sequence[str] | None = None) -> None:
        """Writes the named sets and parameters (default: all, indices and procedures aside) to
        ``folder``: one Parquet file each and a ``manifest.json`` (kind, index names, format
        version); sets first, in the model's order. :meth:`load` reads it back exactly."""
        from ormixpy import _snapshot

        _snapshot.save(self, folder, names)

    def load(self, folder: str | os.PathLike[str], *, names: str | Sequence[str] | None = None,
             extend: Extend = "error", replace: bool = True) -> None:
        """Reads a folder written by :meth:`save` (the named identifiers, default: all): sets first,
        then the parameters, with ``extend`` and ``replace`` as in :meth:`Parameter.assign`
        (calendars are the model's and are not written). An identifier of the snapshot that the
        model lacks raises :class:`UnknownIdentifierError` naming it before anything changes."""
        from ormixpy import _snapshot

        _snapshot.load(self, folder, names=names, extend=extend, replace=replace)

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
        return error._reworded(error.message + hint)

    def __repr__(self) -> str:
        return _repr.model_repr(self)

    def _repr_html_(self) -> str:
        return _repr.model_html(self)


class _View(Mapping[str, "Identifier"]):
    """A read-only mapping over the model's identifiers of some kinds."""

    def __init__(self, model: Model, accept: Any, me_types: AbstractSet[int] | None = None, wanted: str = "") -> None:
        self._model = model
        self._wanted = wanted
        self._accept = accept
        self._me_types = me_types

    def _names(self) -> list[str]:
        self._model.api
        return [n for n, t in self._model._kinds.items() if self._me_types is None or t in self._me_types]

    def __getitem__(self, name: str) -> Identifier:
        obj = self._model._identifier(name)
        if not self._accept(obj):
            raise UnknownIdentifierError(f"{name!r} is a {obj.kind}, not {self._wanted}", name)
        return obj

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def __repr__(self) -> str:
        return "{" + ", ".join(f"{n!r}: {self._model[n]!r}" for n in self._names()) + "}"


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


def _loaded_runtime() -> str | None:
    """The folder of the runtime library this process has loaded, or None (none loaded, or no way
    to tell on this system)."""
    try:
        with builtins.open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.rstrip("\n").partition("/")[2]
                if path.endswith("/" + _RUNTIME_LIBRARY):
                    return os.path.dirname(os.path.realpath("/" + path))
    except OSError:
        return None
    return None


_RUNTIME_LIBRARY = "libormix3.so"


def open(project: str | os.PathLike[str] | Mapping[str, Any], runtime: str | os.PathLike[str] | None = None, *,
         exposed: str = DEFAULT_EXPOSED_SET) -> Model:
    """Opens a project and walks its model.

    ``project`` is the project to open: for the stand-in a model document's path, its JSON text,
    or the document itself (a dict made with ``ormixpy.standin.document``). ``runtime`` is the
    folder holding the runtime library; ``None`` means ``$ORMIX_RUNTIME_DIR`` when set, else the
    stand-in runtime installed with the package. ``exposed`` names the model's set of exposed
    identifier names.

    The runtime holds one project per process: while a :class:`Model` is open, opening another
    raises :class:`ProjectOpenError`. Close the first (``model.close()``, or a ``with`` block).
    A process loads one runtime library: a ``runtime`` folder other than the one loaded raises
    :class:`ormixpy.Error` naming both. A project that cannot be opened raises
    :class:`ModelLoadError` (an ``OSError``) with the file, line and column the runtime reports.
    """
    global _current
    document = False
    if isinstance(project, Mapping):
        project = standin.dumps(project)
        document = True
    if isinstance(project, os.PathLike):
        project = os.fspath(project)
    if not isinstance(project, str):
        raise TypeError(f"project must be a path, a model text (str) or a model document (dict), "
                        f"not {type(project).__name__}")
    source = "runtime"
    if runtime is None:
        source = "$ORMIX_RUNTIME_DIR" if os.environ.get("ORMIX_RUNTIME_DIR") else "the stand-in installed with ormixpy"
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
        loaded = _loaded_runtime()
        if loaded is not None and loaded != os.path.realpath(runtime):
            raise Error(f"This process has loaded the runtime library of {loaded!r}; the runtime folder "
                        f"{runtime!r} ({source}) cannot be loaded beside it. Open with runtime={loaded!r}, "
                        "or use a new process for the other runtime.")
        try:
            api = OrmixAPI(runtime, project, False)
        except (OrmixException, OrmixPyException) as e:
            raise _load_error(e, document) from e
        try:
            api.walk_model(0, exposed)
        except (OrmixException, OrmixPyException) as e:
            del api
            raise translate(e) from e
        model = Model(api, project, runtime)
        _current = weakref.ref(model)
    with _native(model):
        # What the runtime said while it opened the project; nothing of it carries over to a run.
        _messages.log(_messages.take(api), errors=True)
    return model


def _load_error(error: OrmixException | OrmixPyException, document: bool) -> Error:
    translated = translate(error)
    if not isinstance(translated, ModelLoadError) or not document:
        return translated
    # The JSON text of a document given as a dict was written here, not by the user: its line
    # and column mean nothing to them; the node named in the message does.
    message = re.sub(r"(?:at )?line \d+, column \d+(?:: )?", "", translated.message)
    reworded = translated._reworded(message)
    reworded.filename = reworded.line = reworded.column = None
    return reworded
