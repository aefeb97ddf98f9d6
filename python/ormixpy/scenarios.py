"""Run one model over many scenarios in parallel worker processes.

The runtime holds one project per process, so a scenario study fans out over processes::

    from ormixpy import scenarios

    results = scenarios.run(
        "transport.json",
        {"low": {"Demand": low_table}, "high": scenarios.Scenario(inputs={"Demand": high_table},
                                                                   arguments={"rate": 1.4})},
        procedure="PlanShipments", arguments={"rate": 1.25},
        outputs=["Cost"],
    )
    results["Cost"]          # one pyarrow table, a leading dictionary-encoded "scenario" column
    results.status["high"]   # ok, or the error's class and message

Each scenario runs in a worker process that opens the project (and keeps it open for the next
scenario of the same project), assigns the scenario's inputs, runs the procedure and exports the
outputs. Tables cross the process boundary as Arrow IPC streams. The executor is a process pool
of the standard library (the default), any ``concurrent.futures.Executor``, or a
``dask.distributed.Client``; Dask and tqdm are optional and imported only when used.
"""

from __future__ import annotations

import atexit
import concurrent.futures
import dataclasses
import multiprocessing
import multiprocessing.util
import numbers
import os
import pickle
import threading
import time
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from concurrent.futures.process import BrokenProcessPool
from typing import TYPE_CHECKING, Any, cast

import pyarrow as pa

import ormixpy
from ormixpy import Calendar, Index, Model, Parameter, Set
from ormixpy._model import _as_arrow

if TYPE_CHECKING:
    from multiprocessing.queues import SimpleQueue

__all__ = ["Scenario", "ScenarioStatus", "ScenarioResults", "WorkerDiedError", "run"]

SCENARIO_COLUMN = "scenario"


class WorkerDiedError(ormixpy.Error):
    """The worker process running a scenario ended without a result (the runtime crashed in it,
    or it was killed). Only reported in a :class:`ScenarioStatus`, never raised by :func:`run`."""


@dataclasses.dataclass(frozen=True)
class Scenario:
    """One scenario: the values to assign (identifier name to data) and procedure arguments that
    override the run's common ``arguments``.

    An input is a pyarrow table, record batch or record batch reader, a pandas DataFrame, any
    object with ``__arrow_c_stream__``, a dict keyed by element-name tuples, a list of element
    names (for a set) or a single value (for a scalar parameter)."""

    inputs: Mapping[str, Any] = dataclasses.field(default_factory=dict)
    arguments: Mapping[str, Any] = dataclasses.field(default_factory=dict)


@dataclasses.dataclass(frozen=True)
class ScenarioStatus:
    """How one scenario ended: ``ok``, or the class name, message and code of its error.

    ``result`` is what the procedure returned (``None`` without a procedure or on failure);
    ``seconds`` is the time the worker spent on the scenario."""

    scenario: str
    ok: bool
    error: str | None = None
    message: str | None = None
    code: int | None = None
    result: Any = None
    seconds: float = 0.0

    def __str__(self) -> str:
        return "ok" if self.ok else f"{self.error}: {self.message}"


class ScenarioResults(Mapping[str, pa.Table]):
    """The outcome of :func:`run`: a read-only mapping from output identifier to one pyarrow table
    holding every successful scenario's rows, in the order the scenarios were given, after a
    leading ``scenario`` column (dictionary-encoded; its dictionary lists every scenario name).
    ``status`` maps each scenario name to its :class:`ScenarioStatus`."""

    def __init__(self, tables: Mapping[str, pa.Table], status: Mapping[str, ScenarioStatus]):
        self._tables = dict(tables)
        self.status: Mapping[str, ScenarioStatus] = dict(status)

    def __getitem__(self, output: str) -> pa.Table:
        try:
            return self._tables[output]
        except KeyError:
            raise KeyError(f"{output!r} is not an output of this run; outputs: {', '.join(self._tables)}") from None

    def __iter__(self) -> Iterator[str]:
        return iter(self._tables)

    def __len__(self) -> int:
        return len(self._tables)

    @property
    def ok(self) -> bool:
        """True when every scenario succeeded."""
        return all(s.ok for s in self.status.values())

    @property
    def failed(self) -> dict[str, ScenarioStatus]:
        """The scenarios that failed, by name."""
        return {name: s for name, s in self.status.items() if not s.ok}

    def status_table(self) -> pa.Table:
        """One row per scenario: scenario, ok, error, message, code, seconds."""
        rows = list(self.status.values())
        return pa.table({
            SCENARIO_COLUMN: pa.array([s.scenario for s in rows], pa.string()),
            "ok": pa.array([s.ok for s in rows], pa.bool_()),
            "error": pa.array([s.error for s in rows], pa.string()),
            "message": pa.array([s.message for s in rows], pa.string()),
            "code": pa.array([s.code for s in rows], pa.int64()),
            "seconds": pa.array([s.seconds for s in rows], pa.float64()),
        })

    def __repr__(self) -> str:
        failed = len(self.failed)
        outputs = ", ".join(f"{name} ({t.num_rows} rows)" for name, t in self._tables.items())
        return f"<ScenarioResults {len(self.status)} scenarios, {failed} failed; {outputs}>"


# ---------------------------------------------------------------------------------------------
# What crosses the process boundary. Tables travel as Arrow IPC stream bytes; everything else is
# plain Python data. Procedure arguments are pickled in the caller, so that an argument that
# cannot be pickled is refused before anything runs, and unpickled inside the worker's scenario,
# so that whatever happens there is that scenario's outcome.

_ARROW = "arrow"
_VALUE = "value"
_NAMES = "names"


@dataclasses.dataclass(frozen=True)
class _Task:
    index: int
    scenario: str
    project: str
    runtime: str | None
    procedure: str | None
    arguments: bytes
    inputs: tuple[tuple[str, str, Any], ...]
    outputs: tuple[str, ...]
    touched: tuple[str, ...]


@dataclasses.dataclass(frozen=True)
class _Outcome:
    ok: bool
    outputs: dict[str, bytes] = dataclasses.field(default_factory=dict)
    error: str | None = None
    message: str | None = None
    code: int | None = None
    result: Any = None
    seconds: float = 0.0


def _to_ipc(table: pa.Table) -> bytes:
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    return bytes(sink.getvalue().to_pybytes())


def _from_ipc(data: bytes) -> pa.Table:
    return pa.ipc.open_stream(pa.py_buffer(data)).read_all()


_SCALARS = (numbers.Number, str)  # numpy's numbers included


def _encode_input(scenario: str, name: str, value: Any) -> tuple[str, str, Any]:
    """One input as (identifier, kind, payload). Tables (and what the layer turns into one, as
    ``Parameter.assign`` does) become IPC bytes; dicts, names and single values stay as they are."""
    if isinstance(value, Mapping):
        return (name, _VALUE, dict(value))
    if isinstance(value, (list, tuple)) and all(isinstance(v, str) for v in value):
        return (name, _NAMES, list(value))
    if value is None or isinstance(value, _SCALARS) or type(value).__module__ == "datetime":
        return (name, _VALUE, value)
    try:
        data = _as_arrow(value)
    except TypeError:
        raise TypeError(
            f"scenario {scenario!r}, input {name!r}: cannot assign a {type(value).__name__}; give a pyarrow "
            "table, a pandas DataFrame, an object with __arrow_c_stream__, a dict, a list of element names "
            "or a single value") from None
    table = data.read_all() if isinstance(data, pa.RecordBatchReader) else data
    return (name, _ARROW, _to_ipc(table))


def _decode_input(kind: str, payload: Any) -> Any:
    return _from_ipc(payload) if kind == _ARROW else payload


# ---------------------------------------------------------------------------------------------
# The worker side: one open project per process, kept between scenarios of the same project.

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


def _error_outcome(error: BaseException, started: float) -> _Outcome:
    code = getattr(error, "code", None)
    return _Outcome(ok=False, error=type(error).__name__, message=str(error),
                    code=code if isinstance(code, int) else None, seconds=time.perf_counter() - started)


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


# ---------------------------------------------------------------------------------------------
# Executors.

_Done = Callable[[_Task, _Outcome], None]


def _died(task: _Task, detail: str) -> _Outcome:
    return _Outcome(ok=False, error=WorkerDiedError.__name__,
                    message=f"the worker process running scenario {task.scenario!r} died: {detail}")


def _drain(markers: SimpleQueue[int], started: set[int]) -> None:
    while not markers.empty():
        started.add(markers.get())


def _run_own_pool(tasks: list[_Task], workers: int, done: _Done) -> None:
    """Runs the tasks in a process pool of ``workers`` spawned processes.

    When a worker dies the standard pool breaks and fails every scenario still in it. The
    scenarios that had started in a worker then (each worker reports the scenario it takes) are
    run again one at a time in a new pool: one that breaks the pool alone is the one that died;
    the scenarios that had not started go on in parallel."""
    context = multiprocessing.get_context("spawn")
    markers: SimpleQueue[int] = context.SimpleQueue()
    pending = list(tasks)
    suspects: list[_Task] = []
    workers = max(1, min(workers, len(tasks)))

    def new_pool() -> concurrent.futures.ProcessPoolExecutor:
        return concurrent.futures.ProcessPoolExecutor(
            max_workers=workers, mp_context=context, initializer=_init_worker, initargs=(markers,))

    pool = new_pool()
    try:
        while pending or suspects:
            while suspects:
                task = suspects.pop(0)
                try:
                    outcome = pool.submit(_run_task, task).result()
                except BrokenProcessPool:
                    outcome = _died(task, "it died again when the scenario ran alone")
                    pool.shutdown(wait=True)
                    pool = new_pool()
                _drain(markers, set())
                done(task, outcome)
            started: set[int] = set()
            futures = {pool.submit(_run_task, task): task for task in pending}
            broken: list[_Task] = []
            for future in concurrent.futures.as_completed(futures):
                _drain(markers, started)
                task = futures[future]
                try:
                    outcome = future.result()
                except BrokenProcessPool:
                    broken.append(task)
                    continue
                done(task, outcome)
            pending = []
            if broken:
                _drain(markers, started)
                broken.sort(key=lambda t: t.index)
                running = [t for t in broken if t.index in started]
                suspects = running or broken
                pending = [t for t in broken if t not in suspects]
                pool.shutdown(wait=True)
                pool = new_pool()
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def _run_executor(tasks: list[_Task], executor: concurrent.futures.Executor, done: _Done) -> None:
    """Runs the tasks on a caller's executor. A broken process pool cannot be rebuilt here (it is
    the caller's): every scenario it failed is reported as died."""
    futures = {executor.submit(_run_task, task): task for task in tasks}
    for future in concurrent.futures.as_completed(futures):
        task = futures[future]
        try:
            outcome = future.result()
        except BrokenProcessPool as error:
            outcome = _died(task, f"this one or another of the executor's processes ended and the pool broke ({error})")
        except Exception as error:
            outcome = _error_outcome(error, time.perf_counter())
        done(task, outcome)


def _is_dask_client(executor: Any) -> bool:
    return any(c.__module__.startswith("distributed.") and c.__name__ == "Client" for c in type(executor).__mro__)


def _run_dask(tasks: list[_Task], client: Any, done: _Done) -> None:
    """Submits one task per scenario with ``client.submit``. A worker that dies is restarted by
    its nanny and the scheduler tries the task again up to its ``allowed-failures``; a scenario
    that keeps killing workers ends as died."""
    import importlib

    # Imported here, and untyped: Dask is optional.
    distributed: Any = importlib.import_module("distributed")
    token = os.urandom(6).hex()
    futures = {client.submit(_run_task, task, key=f"ormixpy-scenario-{token}-{task.index}", pure=False): task
               for task in tasks}
    try:
        for future in distributed.as_completed(list(futures)):
            task = futures[future]
            try:
                outcome = future.result()
            except Exception as error:
                if type(error).__name__ == "KilledWorker":
                    outcome = _died(task, str(error))
                else:
                    outcome = _error_outcome(error, time.perf_counter())
            done(task, outcome)
            future.release()
    finally:
        for future in futures:
            future.release()


# ---------------------------------------------------------------------------------------------
# run()


def _cores() -> int:
    count = getattr(os, "process_cpu_count", os.cpu_count)()
    return count or 1


def _project_text(project: str | os.PathLike[str]) -> str:
    text = os.fspath(project)
    if not isinstance(text, str):
        raise TypeError(f"project must be a path or a model document text, got {type(project).__name__}")
    # A relative path is made absolute here: workers may start in another folder.
    if not text.lstrip().startswith("{") and os.path.exists(text):
        text = os.path.abspath(text)
    return text


def _names(value: str | Iterable[str], what: str) -> tuple[str, ...]:
    names = (value,) if isinstance(value, str) else tuple(value)
    for name in names:
        if not isinstance(name, str) or not name:
            raise TypeError(f"{what} must be identifier names, got {name!r}")
    duplicates = sorted({n for n in names if names.count(n) > 1})
    if duplicates:
        raise ValueError(f"{what} name {', '.join(map(repr, duplicates))} more than once")
    return names


def _progress_bar(total: int) -> Any:
    try:
        from tqdm.auto import tqdm
    except ImportError:
        raise ImportError(
            "progress=True needs the tqdm package, which is not installed: install it "
            "(pip install tqdm, or Debian's python3-tqdm) or run without progress") from None
    return tqdm(total=total, unit="scenario", desc="scenarios")


def _scenario_column(names: Sequence[str], indices: Sequence[int], counts: Sequence[int]) -> pa.ChunkedArray:
    import numpy as np

    codes = np.repeat(np.asarray(indices, dtype=np.int32), np.asarray(counts, dtype=np.int64))
    return pa.chunked_array([pa.DictionaryArray.from_arrays(pa.array(codes, pa.int32()), pa.array(names, pa.string()))])


def _combine(output: str, names: Sequence[str], parts: list[tuple[int, pa.Table]]) -> pa.Table:
    """One table of every successful scenario's rows, after a leading scenario column."""
    if not parts:
        column = pa.DictionaryArray.from_arrays(pa.array([], pa.int32()), pa.array(names, pa.string()))
        return pa.table({SCENARIO_COLUMN: column})
    try:
        table = pa.concat_tables([t for _, t in parts], promote_options="permissive")
    except (pa.ArrowInvalid, pa.ArrowTypeError) as error:
        raise ValueError(f"output {output!r}: the scenarios' tables do not combine: {error}") from error
    column = _scenario_column(names, [i for i, _ in parts], [t.num_rows for _, t in parts])
    field = pa.field(SCENARIO_COLUMN, column.type, nullable=False)
    return table.add_column(0, field, column)


def run(
    project: str | os.PathLike[str],
    scenarios: Mapping[str, Mapping[str, Any] | Scenario],
    *,
    procedure: str | None = None,
    arguments: Mapping[str, Any] | None = None,
    outputs: str | Sequence[str],
    executor: Any = None,
    runtime: str | os.PathLike[str] | None = None,
    progress: bool = False,
) -> ScenarioResults:
    """Runs ``project`` once per scenario, in parallel, and gathers the outputs.

    For each scenario a worker process opens ``project`` (a model document's path or text) with
    the runtime in the folder ``runtime`` (as :func:`ormixpy.open` does), assigns the scenario's
    inputs (replacing each identifier's data; unknown elements are errors), runs ``procedure``
    with ``arguments`` updated by the scenario's own, and exports ``outputs``. A worker keeps the
    project open for its next scenario and puts back every identifier the run assigns or exports
    to its state after opening, so each scenario starts from the same model.

    ``executor``: ``None`` for a process pool of one spawned process per core, any
    ``concurrent.futures.Executor``, or a ``dask.distributed.Client``. A scenario that fails, or
    whose worker dies, is reported in ``status`` and the others go on. ``progress=True`` shows a
    tqdm bar. Arguments that are not valid raise ``TypeError`` or ``ValueError`` before anything
    runs.
    """
    if not isinstance(scenarios, Mapping):
        raise TypeError(f"scenarios must be a mapping of scenario name to inputs, got {type(scenarios).__name__}")
    if procedure is not None and (not isinstance(procedure, str) or not procedure):
        raise TypeError(f"procedure must be a procedure name, got {procedure!r}")
    if arguments is not None and not isinstance(arguments, Mapping):
        raise TypeError(f"arguments must be a mapping of argument name to value, got {type(arguments).__name__}")
    output_names = _names(outputs, "outputs")
    if not output_names:
        raise ValueError("outputs must name at least one identifier to export")
    if not isinstance(progress, bool):
        raise TypeError(f"progress must be True or False, got {progress!r}")
    if not (executor is None or isinstance(executor, concurrent.futures.Executor) or _is_dask_client(executor)):
        raise TypeError("executor must be None, a concurrent.futures.Executor or a dask.distributed.Client, "
                        f"got {type(executor).__name__}")
    project_text = _project_text(project)
    runtime_dir = None if runtime is None else os.fspath(runtime)
    if runtime_dir is not None and os.path.isdir(runtime_dir):
        runtime_dir = os.path.abspath(runtime_dir)

    names: list[str] = []
    prepared: list[tuple[str, tuple[tuple[str, str, Any], ...], dict[str, Any]]] = []
    touched: dict[str, None] = {}
    for name, spec in scenarios.items():
        if not isinstance(name, str) or not name:
            raise TypeError(f"scenario names must be non-empty texts, got {name!r}")
        if isinstance(spec, Scenario):
            inputs, own = spec.inputs, spec.arguments
        elif isinstance(spec, Mapping):
            inputs, own = spec, {}
        else:
            raise TypeError(f"scenario {name!r}: expected a dict of inputs or a Scenario, got {type(spec).__name__}")
        merged = {**(arguments or {}), **own}
        if merged and procedure is None:
            raise ValueError(f"scenario {name!r}: arguments given but no procedure to run")
        for key in merged:
            if not isinstance(key, str):
                raise TypeError(f"scenario {name!r}: argument names must be texts, got {key!r}")
        encoded = []
        for identifier, value in inputs.items():
            if not isinstance(identifier, str) or not identifier:
                raise TypeError(f"scenario {name!r}: input names must be identifier names, got {identifier!r}")
            encoded.append(_encode_input(name, identifier, value))
            touched[identifier] = None
        names.append(name)
        prepared.append((name, tuple(encoded), merged))
    for output in output_names:
        touched[output] = None

    tasks = []
    for index, (name, inputs_of, merged) in enumerate(prepared):
        try:
            pickled = pickle.dumps(merged)
        except Exception as error:
            raise TypeError(f"scenario {name!r}: the procedure arguments cannot be sent to a worker: {error}") from error
        tasks.append(_Task(index, name, project_text, runtime_dir, procedure, pickled, inputs_of, output_names,
                           tuple(touched)))

    bar = _progress_bar(len(tasks)) if progress else None
    outcomes: dict[int, _Outcome] = {}

    def done(task: _Task, outcome: _Outcome) -> None:
        outcomes[task.index] = outcome
        if bar is not None:
            bar.update(1)

    try:
        if tasks:
            if executor is None:
                _run_own_pool(tasks, _cores(), done)
            elif isinstance(executor, concurrent.futures.Executor):
                _run_executor(tasks, executor, done)
            else:
                _run_dask(tasks, executor, done)
    finally:
        if bar is not None:
            bar.close()

    status: dict[str, ScenarioStatus] = {}
    parts: dict[str, list[tuple[int, pa.Table]]] = {output: [] for output in output_names}
    for index, name in enumerate(names):
        outcome = outcomes[index]
        status[name] = ScenarioStatus(name, outcome.ok, outcome.error, outcome.message, outcome.code,
                                      outcome.result, outcome.seconds)
        for output, data in outcome.outputs.items():
            parts[output].append((index, _from_ipc(data)))
    tables = {output: _combine(output, names, parts[output]) for output in output_names}
    return ScenarioResults(tables, status)
