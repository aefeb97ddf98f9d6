"""The worker side: one open project per process, kept between scenarios of the same project and put
back to its state after opening before each scenario."""

from __future__ import annotations

import atexit
import multiprocessing.util
import os
import pickle
import threading
import time
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, cast

import pyarrow as pa

import ormixpy
from ormixpy import Calendar, Index, Model, Parameter, Set
from ormixpy.scenarios._wire import (
    _ARROW,
    _NAMES,
    _decode_input,
    _error_outcome,
    _Outcome,
    _Task,
    _to_ipc,
)

if TYPE_CHECKING:
    from multiprocessing.queues import SimpleQueue


def _open_model(project: str, runtime: str | None) -> Model:
    return ormixpy.open(project, runtime)


def _save(model: Model, name: str) -> pa.Table | list[str] | None:
    """What an identifier holds, to put back before the next scenario: a parameter's table, a
    set's elements; None for what holds no data of its own (calendars, indices, procedures)."""
    identifier = model[name]
    if isinstance(identifier, Parameter):
        return identifier.to_arrow()
    if isinstance(identifier, Set) and not isinstance(identifier, (Calendar, Index)):
        return identifier.elements
    return None


def _restore(model: Model, saved: Mapping[str, pa.Table | list[str] | None]) -> None:
    # Sets first, so that the parameters' elements are members again when their values return.
    for name, data in saved.items():
        if isinstance(data, list):
            cast(Set, model[name]).assign(data)
    for name, data in saved.items():
        if isinstance(data, pa.Table):
            cast(Parameter, model[name]).assign(data)


def _assign(model: Model, name: str, kind: str, value: Any) -> None:
    identifier = model[name]
    if isinstance(identifier, Parameter):
        if kind == _NAMES:
            raise TypeError(f"input {name!r}: a list of element names is for a set; {name} is a {identifier.kind}")
        if kind == _ARROW or isinstance(value, Mapping):
            identifier.assign(value)
        else:
            identifier.value = value
    elif isinstance(identifier, Set) and not isinstance(identifier, (Calendar, Index)):
        if kind != _NAMES:
            raise TypeError(f"input {name!r}: the set {name} takes a list of element names")
        identifier.assign(value)
    else:
        raise TypeError(f"input {name!r}: {name} is a {identifier.kind}, which takes no input")


def _export(model: Model, name: str) -> pa.Table:
    identifier = model[name]
    if not isinstance(identifier, (Parameter, Set)):
        raise TypeError(f"output {name!r}: {name} is a {identifier.kind}, which holds no data")
    return identifier.to_arrow()


_LOCK = threading.Lock()  # one scenario at a time per process: the runtime holds one project
_MARKERS: SimpleQueue[int] | None = None  # set in the workers of run()'s own process pool
_SESSION: _Session | None = None


def _init_worker(markers: SimpleQueue[int]) -> None:
    global _MARKERS
    _MARKERS = markers


def _project_key(project: str, runtime: str | None) -> tuple[Any, ...]:
    """Identifies a project; a document file that changed on disk is another project."""
    if not project.lstrip().startswith("{"):
        try:
            st = os.stat(project)
            return (project, runtime, st.st_mtime_ns, st.st_size)
        except OSError:
            pass
    return (project, runtime)


class _Session:
    """An open project in a worker, with the state of every identifier a run touches as it was
    right after opening, so that each scenario starts from the same model."""

    def __init__(self, key: tuple[Any, ...], project: str, runtime: str | None):
        self.key = key
        self.model = _open_model(project, runtime)
        self.saved: dict[str, pa.Table | list[str] | None] = {}
        self.used = False

    def close(self) -> None:
        self.model.close()

    def prepare(self, touched: Sequence[str]) -> bool:
        """Saves what is not saved yet and puts back what earlier scenarios changed. Returns False
        when an identifier must be saved after the model was already changed: the caller reopens."""
        missing = [name for name in touched if name not in self.saved]
        if missing and self.used:
            return False
        for name in missing:
            try:
                self.saved[name] = _save(self.model, name)
            except Exception:
                # Not an identifier that holds data (a misspelled name, a procedure): the scenario
                # that names it fails on its own when it assigns or exports it.
                self.saved[name] = None
        if self.used:
            _restore(self.model, self.saved)
        self.used = True
        return True


def _session_for(task: _Task) -> _Session:
    global _SESSION
    key = _project_key(task.project, task.runtime)
    if _SESSION is not None:
        try:
            keep = _SESSION.key == key and _SESSION.prepare(task.touched)
        except Exception:
            keep = False  # the model could not be put back: a freshly opened one needs nothing put back
        if not keep:
            _drop_session()
    if _SESSION is None:
        _SESSION = _Session(key, task.project, task.runtime)
        _SESSION.prepare(task.touched)
    return _SESSION


def _drop_session() -> None:
    global _SESSION
    session, _SESSION = _SESSION, None
    if session is not None:
        try:
            session.close()
        except Exception:  # a project that fails to close is dropped all the same
            pass


# Close the project when the process ends: atexit in a plain process; worker processes started by
# multiprocessing (the pool's, Dask's) end without atexit handlers but run these finalizers.
atexit.register(_drop_session)
multiprocessing.util.Finalize(None, _drop_session, exitpriority=10)


def _run_task(task: _Task) -> _Outcome:
    """Runs one scenario in this process and returns its outcome; never raises for the
    scenario's own errors."""
    if _MARKERS is not None:
        _MARKERS.put(task.index)  # tells run() which scenario this process works on
    with _LOCK:
        started = time.perf_counter()
        try:
            arguments = pickle.loads(task.arguments)
            session = _session_for(task)
            for name, kind, payload in task.inputs:
                _assign(session.model, name, kind, _decode_input(kind, payload))
            result = session.model.run(task.procedure, **arguments) if task.procedure else None
            outputs = {name: _to_ipc(_export(session.model, name)) for name in task.outputs}
            return _Outcome(ok=True, outputs=outputs, result=result, seconds=time.perf_counter() - started)
        except Exception as error:
            # The model may be half changed; the next scenario opens it afresh.
            _drop_session()
            return _error_outcome(error, started)
