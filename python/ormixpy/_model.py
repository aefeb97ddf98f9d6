"""``ormixpy.open``, the Model that owns the open project, and its views of the identifiers.

Every method goes down to one bound method of ``ormixpy_cpp.OrmixAPI``; this layer adds names,
checks and the exception tree, never a second data path.
"""

from __future__ import annotations

import atexit
import contextlib
import os
import threading
import weakref
from collections.abc import Iterator, Mapping, Sequence
from typing import TYPE_CHECKING, Any, cast

import pyarrow as pa

from ormixpy import _dense, _messages, _repr, standin
from ormixpy._arrow import Extend, _as_arrow, _flag, _layer_options, _options
from ormixpy._errors import (
    Error,
    ProjectClosedError,
    ProjectOpenError,
    UnknownElementError,
    UnknownIdentifierError,
    _native,
    suggest,
    translate,
)
from ormixpy._identifiers import _KIND, Calendar, Identifier, Index, Parameter, Set
from ormixpy._procedures import Procedure, RunResult
from ormixpy_cpp import OrmixAPI, OrmixException, OrmixPyException

if TYPE_CHECKING:
    import xarray

__all__ = ["open", "Model"]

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
    def _writing(self, procedure: str | None = None) -> Iterator[None]:
        """A call that changes data: under the model's write lock, its errors translated."""
        with self._write_lock, _native(self, procedure):
            yield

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

    @_layer_options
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
        with self._writing():
            self.api.multi_add_values_dataframe_arrow(data, options)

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
        return UnknownElementError(error.message + hint, error.element, error.set_name, error.code)

    def __repr__(self) -> str:
        return _repr.model_repr(self)

    def _repr_html_(self) -> str:
        return _repr.model_html(self)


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
    with _native(model):
        # What the runtime said while it opened the project; nothing of it carries over to a run.
        _messages.log(_messages.take(api), errors=True)
    return model
