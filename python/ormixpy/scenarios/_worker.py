"""The worker side: one open project per process, kept between scenarios of the same project and put
back to its state after opening before each scenario."""

from __future__ import annotations

import atexit
import dataclasses
import multiprocessing.util
import os
import pickle
import signal
import threading
import time
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any, cast

import pyarrow as pa

import ormixpy
from ormixpy import Calendar, Index, Model, Parameter, Set
from ormixpy.scenarios import _store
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
# Set in the workers of run()'s own process pool. A worker puts the index of each scenario it takes,
# and -(index + 1) for a scenario whose run did not stop at its time limit, before it ends itself.
_MARKERS: SimpleQueue[int] | None = None
# How long a scenario's run may go on after it was asked to stop at its time limit before a worker
# of run()'s own pool gives it up: the worker process ends, and run() reports the scenario as
# RunTimeout and starts another process. A runtime that does not answer the stop (deep in a call
# that polls nothing) would otherwise hold the worker, and the study, until the run ends.
_GRACE_SECONDS = 5.0
_SESSION: _Session | None = None
# Per project: parameters that scenarios changed without naming them (a procedure's writes).
_LEARNED: dict[tuple[Any, ...], set[str]] = {}


def _init_worker(markers: SimpleQueue[int]) -> None:
    global _MARKERS
    _MARKERS = markers
    # Ctrl-C at a terminal reaches every process of its group: run() answers it in the caller,
    # which ends the pool's processes; a worker that raised KeyboardInterrupt on its own would only
    # print a traceback and break the pool.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _unanswered(index: int) -> None:
    """Ends this worker process: the run of scenario ``index`` did not stop within the grace
    period after its time limit. The marker goes first, so that run() can tell this from a crash."""
    markers = _MARKERS
    if markers is not None:
        markers.put(-(index + 1))
    os._exit(71)


def _interrupt() -> bool:
    """Stops the procedure run in progress in this process (run() calls it on each Dask worker
    when the caller gives a study up); returns whether a run was in progress."""
    session = _SESSION
    return session is not None and session.model.interrupt()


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
    """An open project in a worker and what it takes to start each scenario from the model as
    it was right after opening.

    The runtime counts changes per identifier (``data_version``). Right after opening, the
    session notes the count of every set and parameter; before a scenario it compares them: an
    identifier whose count moved was changed by an earlier scenario (its inputs, the procedure,
    or a set that dropped its elements' values) and is put back from the copy taken before the
    first change (of every input and output, and of what the procedure was seen to write). A set
    that changed (which may have grown a superset or dropped values anywhere), or a changed
    identifier without a copy, makes the worker open the project again, so no scenario ever sees
    what another left behind."""

    def __init__(self, key: tuple[Any, ...], project: str, runtime: str | None):
        self.key = key
        self.model = _open_model(project, runtime)
        api = self.model.api
        self.sets: list[str] = []
        self.parameters: list[str] = []
        for name, identifier in self.model.identifiers.items():
            if isinstance(identifier, Parameter):
                self.parameters.append(name)
            elif isinstance(identifier, Set) and not isinstance(identifier, (Calendar, Index)):
                self.sets.append(name)
        self.versions = {name: api.data_version(name) for name in self.sets + self.parameters}
        self.saved: dict[str, pa.Table | list[str] | None] = {}

    def close(self) -> None:
        self.model.close()

    def _changed(self) -> list[str]:
        api = self.model.api
        return [name for name, version in self.versions.items() if api.data_version(name) != version]

    def prepare(self, touched: Sequence[str]) -> bool:
        """Puts back what earlier scenarios changed and copies what this one may change. Returns
        False when that cannot be done in place: the caller opens the project again."""
        changed = self._changed()
        uncopied = [name for name in changed if name not in self.saved]
        if uncopied or any(isinstance(self.saved[name], list) for name in changed):
            # Copied right after the next opening: a procedure that writes an identifier
            # outside the outputs costs one reopening per worker, not one per scenario.
            _LEARNED.setdefault(self.key, set()).update(n for n in uncopied if n in self.parameters)
            return False
        for name in changed:
            # The model's own export, put back as it was: an empty element cell in it (a scalar
            # element parameter without a value) stands for no value, as the export wrote it.
            cast(Parameter, self.model[name]).assign(self.saved[name], nulls="skip", duplicates="last")
        api = self.model.api
        for name in changed:
            self.versions[name] = api.data_version(name)
        for name in [*touched, *sorted(_LEARNED.get(self.key, ()))]:
            if name not in self.saved and name in self.versions:
                self.saved[name] = _save(self.model, name)
        return True


def _catalogue(project: str, runtime: str | None) -> dict[str, Any]:
    """What run() checks a study against before any scenario starts: each identifier's kind and
    index names, each procedure's arguments (name, mode). Opens the project in this worker (and
    keeps it open for the scenarios to come)."""
    with _LOCK:
        session = _session_for_key(project, runtime)
        identifiers: dict[str, tuple[str, tuple[str, ...]]] = {}
        procedures: dict[str, list[ormixpy.Argument]] = {}
        for name, identifier in session.model.identifiers.items():
            if isinstance(identifier, ormixpy.Procedure):
                procedures[name] = identifier.arguments
                identifiers[name] = (identifier.kind, ())
            else:
                identifiers[name] = (identifier.kind, tuple(identifier.indices))
        return {"identifiers": identifiers, "procedures": procedures}


def _session_for_key(project: str, runtime: str | None, touched: Sequence[str] = ()) -> _Session:
    global _SESSION
    key = _project_key(project, runtime)
    if _SESSION is not None:
        try:
            keep = _SESSION.key == key and _SESSION.prepare(touched)
        except Exception:
            keep = False  # the model could not be put back: a freshly opened one needs nothing put back
        if not keep:
            _drop_session()
    if _SESSION is None:
        _SESSION = _Session(key, project, runtime)
        _SESSION.prepare(touched)
    return _SESSION


def _session_for(task: _Task) -> _Session:
    return _session_for_key(task.project, task.runtime, task.touched)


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
    scenario's own errors. With a results folder the outcome carries no tables: they are
    written there, then the status."""
    if _MARKERS is not None:
        _MARKERS.put(task.index)  # tells run() which scenario this process works on
    with _LOCK:
        outcome = _scenario(task)
    if task.results_dir is not None:
        # Written outside the error handling of the scenario: a folder that cannot be written
        # is the study's failure, not the scenario's.
        _store.write_scenario(task.results_dir, task.column, task.scenario, outcome.tables,
                              _status_record(task.scenario, outcome), _exit_hook(task.scenario))
        outcome = dataclasses.replace(outcome, tables={}, rows={n: t.num_rows for n, t in outcome.tables.items()})
    else:
        outcome = dataclasses.replace(outcome, outputs={n: _to_ipc(t) for n, t in outcome.tables.items()}, tables={})
    return outcome


def _scenario(task: _Task) -> _Outcome:
    started = time.perf_counter()
    try:
        arguments = pickle.loads(task.arguments)
        session = _session_for(task)
        for name, kind, payload in task.inputs:
            _assign(session.model, name, kind, _decode_input(payload))
        watchdog = None
        if task.procedure and task.timeout is not None and _MARKERS is not None:
            watchdog = threading.Timer(task.timeout + _GRACE_SECONDS, _unanswered, (task.index,))
            watchdog.daemon = True
            watchdog.start()
        try:
            result = session.model.run(task.procedure, arguments, timeout=task.timeout) if task.procedure else None
        finally:
            if watchdog is not None:
                watchdog.cancel()
        tables = {name: _export(session.model, name) for name in task.outputs}
        return _Outcome(ok=True, tables=tables, result=result, seconds=time.perf_counter() - started)
    except Exception as error:
        # The model may be half changed; the next scenario opens it afresh.
        _drop_session()
        return _error_outcome(error, started)


def _status_record(scenario: str, outcome: _Outcome) -> dict[str, Any]:
    result = outcome.result
    return {"scenario": scenario, "ok": outcome.ok, "error": outcome.error, "message": outcome.message,
            "code": outcome.code, "seconds": outcome.seconds,
            "result": None if result is None else _json_result(result),
            "rows": {name: table.num_rows for name, table in outcome.tables.items()}}


def _json_result(result: ormixpy.RunResult) -> dict[str, Any]:
    outputs: dict[str, Any] = {}
    for name, value in result.outputs.items():
        if isinstance(value, (bool, int, float, str)) or value is None:
            outputs[name] = value
        else:  # a date: kept as its ISO text, tagged so that it is read back as a date
            outputs[name] = {"datetime": value.isoformat()} if hasattr(value, "isoformat") else str(value)
    return {"result": result.result, "outputs": outputs}


# A test hook: the worker ends (as if killed) after writing this scenario's outputs and before its
# status, to show that such a scenario counts as not done.
_EXIT_BEFORE_STATUS = "_ORMIXPY_TEST_EXIT_BEFORE_STATUS"


def _exit_hook(scenario: str) -> Any:
    if os.environ.get(_EXIT_BEFORE_STATUS) != scenario:
        return None
    return lambda: os._exit(70)
