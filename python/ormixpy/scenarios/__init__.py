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

import concurrent.futures
import dataclasses
import datetime
import multiprocessing
import os
import pickle
from collections.abc import Iterable, Mapping, Sequence
from concurrent.futures.process import BrokenProcessPool
from typing import Any

import pyarrow as pa

import ormixpy
from ormixpy import _repr
from ormixpy._errors import WorkerDiedError, suggest
from ormixpy._procedures import Argument, _limit
from ormixpy.scenarios import _store
from ormixpy.scenarios._executors import _is_dask_client, _run_dask, _run_executor, _run_own_pool, broken_pool
from ormixpy.scenarios._guard import MainGuardError, check_main_guard
from ormixpy.scenarios._results import SCENARIO_COLUMN, ScenarioResults, ScenarioStatus, _combine
from ormixpy.scenarios._wire import _ARROW, _encode_input, _from_ipc, _Outcome, _Task
from ormixpy.scenarios._worker import _catalogue
from ormixpy.scenarios._worker import _drop_session as _drop_session  # for tests and benchmarks

__all__ = ["Scenario", "ScenarioStatus", "ScenarioResults", "WorkerDiedError", "MainGuardError", "run"]


@dataclasses.dataclass(frozen=True)
class Scenario:
    """One scenario: the values to assign (identifier name to data) and procedure arguments that
    override the run's common ``arguments``.

    An input is a pyarrow table, record batch or record batch reader, a pandas DataFrame, any
    object with ``__arrow_c_stream__``, a dict keyed by element-name tuples, a list of element
    names (for a set) or a single value (for a scalar parameter)."""

    inputs: Mapping[str, Any] = dataclasses.field(default_factory=dict)
    arguments: Mapping[str, Any] = dataclasses.field(default_factory=dict)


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
    results_dir: str | os.PathLike[str] | None = None,
    resume: bool = False,
    scenario_column: str = SCENARIO_COLUMN,
    timeout: float | None = None,
) -> ScenarioResults:
    """Runs ``project`` once per scenario, in parallel, and gathers the outputs.

    For each scenario a worker process opens ``project`` (a model document's path or text) with
    the runtime in the folder ``runtime`` (as :func:`ormixpy.open` does), assigns the scenario's
    inputs (replacing each identifier's data; unknown elements are errors), runs ``procedure``
    with ``arguments`` updated by the scenario's own, and exports ``outputs``. A worker keeps the
    project open for its next scenario and puts back whatever the scenarios before changed, so
    each scenario starts from the same model.

    Before any scenario starts, the study is checked: the outputs, input identifiers, procedure
    and argument names against the model (opened in one worker), every input and name for being
    sent to a worker. A mistake raises here, naming the scenario.

    ``results_dir``: a folder where each worker writes each scenario's outputs (Parquet, one
    dataset per output partitioned by scenario) and its status; the caller then receives only the
    statuses and the results read the tables from the folder on demand. A folder that holds an
    earlier study is refused unless ``resume=True``, which keeps every scenario that finished
    there without error and runs the others. ``scenario_column`` names the results' scenario column.

    ``executor``: ``None`` for a process pool of one spawned process per core, any
    ``concurrent.futures.Executor``, or a ``dask.distributed.Client``. A scenario that fails, or
    whose worker dies, is reported in ``status`` and the others go on. ``progress=True`` shows a
    tqdm bar. ``timeout``: seconds each scenario's procedure run may take; a run still going then is
    stopped, and the scenario's status is the error ``"RunTimeout"`` (its worker goes on with the
    next scenario). Arguments that are not valid raise ``TypeError`` or ``ValueError`` before
    anything runs.
    """
    if not isinstance(scenarios, Mapping):
        raise TypeError(f"scenarios must be a mapping of scenario name to inputs, got {type(scenarios).__name__}")
    if procedure is not None and (not isinstance(procedure, str) or not procedure):
        raise TypeError(f"procedure must be a procedure name, got {procedure!r}")
    if arguments is not None and not isinstance(arguments, Mapping):
        raise TypeError(f"arguments must be a mapping of argument name to value, got {type(arguments).__name__}")
    timeout = _limit("", timeout)
    output_names = _names(outputs, "outputs")
    if not output_names:
        raise ValueError("outputs must name at least one identifier to export")
    if not isinstance(progress, bool):
        raise TypeError(f"progress must be True or False, got {progress!r}")
    if not isinstance(resume, bool):
        raise TypeError(f"resume must be True or False, got {resume!r}")
    if not isinstance(scenario_column, str) or not scenario_column:
        raise TypeError(f"scenario_column must be a non-empty text, got {scenario_column!r}")
    if not (executor is None or isinstance(executor, concurrent.futures.Executor) or _is_dask_client(executor)):
        raise TypeError("executor must be None, a concurrent.futures.Executor or a dask.distributed.Client, "
                        f"got {type(executor).__name__}")
    folder = None
    if results_dir is not None:
        folder = os.path.abspath(os.fspath(results_dir))
        if os.path.exists(folder) and not os.path.isdir(folder):
            raise NotADirectoryError(f"results_dir {folder!r} is a file, not a folder")
    elif resume:
        raise ValueError("resume=True needs the results_dir of the study to resume")
    project_text = _project_text(project)
    runtime_dir = None if runtime is None else os.fspath(runtime)
    if runtime_dir is not None and os.path.isdir(runtime_dir):
        runtime_dir = os.path.abspath(runtime_dir)

    names: list[str] = []
    prepared: list[tuple[str, tuple[tuple[str, str, Any], ...], dict[str, Any]]] = []
    touched: dict[str, None] = {}
    for name, spec in scenarios.items():
        _check_scenario_name(name)
        if folder is not None and len(_store.escape(name)) > _store.NAME_LIMIT:
            raise ValueError(f"scenario name {name!r} is too long for a file name in results_dir "
                             f"({len(_store.escape(name))} characters escaped, at most {_store.NAME_LIMIT})")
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
            item = _encode_input(name, identifier, value)
            if item[1] != _ARROW:
                try:
                    pickle.dumps(item)
                except Exception as error:
                    raise TypeError(f"scenario {name!r}, input {identifier!r}: the value cannot be sent to a "
                                    f"worker: {error}") from error
            encoded.append(item)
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
            raise TypeError(
                f"scenario {name!r}: the procedure arguments cannot be sent to a worker: {error}") from error
        tasks.append(_Task(index, name, project_text, runtime_dir, procedure, pickled, inputs_of, output_names,
                           tuple(touched), folder, scenario_column, timeout))

    if tasks:
        _check_executor(executor)

    finished: dict[str, dict[str, Any]] = {}
    kinds: dict[str, str] = {}

    def check(call: Any) -> list[_Task]:
        catalogue = call(_catalogue, project_text, runtime_dir)
        kinds.update(_check_study(catalogue, prepared, procedure, output_names, scenario_column))
        if folder is None:
            return tasks
        _store.prepare_folder(folder, output_names, scenario_column, names, resume)
        finished.update({name: data for name, data in _store.statuses(folder, names).items() if data.get("ok")})
        if bar is not None:
            bar.update(len(finished))  # kept from an earlier run
        return [task for task in tasks if task.scenario not in finished]

    bar = _progress_bar(len(tasks)) if progress else None
    outcomes: dict[int, _Outcome] = {}

    def done(task: _Task, outcome: _Outcome) -> None:
        outcomes[task.index] = outcome
        if bar is not None:
            bar.update(1)

    try:
        if tasks:
            if executor is None:
                _run_own_pool(max(1, min(_cores(), len(tasks))), check, done)
            elif isinstance(executor, concurrent.futures.Executor):
                _run_executor(executor, check, done)
            else:
                _run_dask(executor, check, done)
    except BrokenProcessPool as error:
        # Before any scenario started (the study's check): every scenario is affected.
        raise broken_pool([name for index, name in enumerate(names) if index not in outcomes and name not in finished],
                          error) from error
    finally:
        if bar is not None:
            bar.close()
        # Scenarios run on threads of this process (a thread pool) leave a project open here:
        # closed, so that the caller can open one.
        _drop_session()

    status: dict[str, ScenarioStatus] = {}
    parts: dict[str, list[tuple[int, pa.Table]]] = {output: [] for output in output_names}
    for index, name in enumerate(names):
        if name in finished:
            status[name] = _status_of(name, finished[name])
            continue
        outcome = outcomes[index]
        status[name] = ScenarioStatus(name, outcome.ok, outcome.error, outcome.message, outcome.code,
                                      outcome.result, outcome.seconds)
        for output, data in outcome.outputs.items():
            parts[output].append((index, _from_ipc(data)))
    if folder is not None:
        _store.remove_unfinished(folder, output_names, scenario_column, [n for n in names if n not in finished])
        return ScenarioResults(None, status, outputs=output_names, folder=folder, column=scenario_column,
                               kinds=kinds)
    tables = {output: _combine(output, names, parts[output], scenario_column) for output in output_names}
    return ScenarioResults(tables, status, outputs=output_names, column=scenario_column, kinds=kinds)


def _check_scenario_name(name: object) -> None:
    if not isinstance(name, str) or not name:
        raise TypeError(f"scenario names must be non-empty texts, got {name!r}")
    try:
        name.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError(f"scenario name {name!r} cannot be encoded as UTF-8: it holds a lone surrogate at "
                         f"position {error.start}") from None


def _check_executor(executor: Any) -> None:
    """Refuses what would fail in every scenario: a script without the main guard that would
    spawn workers, and a thread pool while the caller has a project open."""
    if executor is None:
        check_main_guard("spawn")
    elif isinstance(executor, concurrent.futures.ProcessPoolExecutor):
        context = getattr(executor, "_mp_context", None)
        method = context.get_start_method() if context is not None else multiprocessing.get_start_method()
        check_main_guard(method)
    elif isinstance(executor, concurrent.futures.ThreadPoolExecutor):
        from ormixpy import _model

        current = _model._current() if _model._current is not None else None
        if current is not None and not current.closed and current is not _worker_model():
            raise ormixpy.ProjectOpenError(
                f"The project {current._label()} is open in this process, and a thread pool runs the scenarios "
                "here too: the runtime holds one project per process. Close it first, or use a process pool.")


def _worker_model() -> Any:
    from ormixpy.scenarios import _worker

    return _worker._SESSION.model if _worker._SESSION is not None else None


def _check_study(catalogue: Mapping[str, Any], prepared: Sequence[tuple[str, Any, Mapping[str, Any]]],
                 procedure: str | None, outputs: Sequence[str], column: str) -> dict[str, str]:
    """Checks every name of the study against the model; returns the outputs' kinds."""
    identifiers: Mapping[str, tuple[str, tuple[str, ...]]] = catalogue["identifiers"]
    procedures: Mapping[str, list[Argument]] = catalogue["procedures"]

    def known(name: str, where: str) -> tuple[str, tuple[str, ...]]:
        if name not in identifiers:
            raise ormixpy.UnknownIdentifierError(
                f"{where}: Identifier not found: {name}{suggest(name, identifiers)}", name)
        return identifiers[name]

    kinds = {}
    for output in outputs:
        kind, indices = known(output, f"output {output!r}")
        if kind in ("procedure", "index"):
            raise TypeError(f"output {output!r}: {output} is a {kind}, which holds no data")
        if column in indices:
            raise ValueError(f"output {output!r} has an index named {column!r}, the name of the scenario column; "
                             "pass scenario_column= with another name")
        kinds[output] = kind
    declared: list[Argument] = []
    if procedure is not None:
        if procedure not in procedures:
            if procedure in identifiers:
                raise TypeError(
                    f"procedure {procedure!r}: {procedure} is a {identifiers[procedure][0]}, not a procedure")
            raise ormixpy.UnknownIdentifierError(
                f"procedure {procedure!r}: Identifier not found: {procedure}{suggest(procedure, procedures)}",
                procedure)
        declared = procedures[procedure]
    by_name = {a.name: a for a in declared}
    for name, inputs, merged in prepared:
        for identifier, _, _ in inputs:
            kind, _ = known(identifier, f"scenario {name!r}, input {identifier!r}")
            if kind in ("procedure", "index", "calendar"):
                raise TypeError(f"scenario {name!r}, input {identifier!r}: {identifier} is a {kind}, "
                                "which takes no input")
        for argument in merged:
            if argument not in by_name:
                raise ormixpy.ArgumentError(
                    f"scenario {name!r}: {procedure}() takes {_repr.argument_list(declared) or 'no arguments'}; "
                    f"got an unexpected argument {argument!r}{suggest(argument, by_name)}")
            if by_name[argument].mode == "output":
                raise ormixpy.ArgumentError(f"scenario {name!r}: {procedure}(): argument {argument!r} is an output; "
                                            "it is not given but returned")
    return kinds


def _status_of(name: str, data: Mapping[str, Any]) -> ScenarioStatus:
    """A status read back from a results folder."""
    result = data.get("result")
    if isinstance(result, dict):
        outputs = {}
        for argument, value in (result.get("outputs") or {}).items():
            if isinstance(value, dict) and "datetime" in value:
                value = datetime.datetime.fromisoformat(value["datetime"])
            outputs[argument] = value
        result = ormixpy.RunResult(int(result.get("result") or 0), outputs)
    return ScenarioStatus(name, bool(data.get("ok")), data.get("error"), data.get("message"), data.get("code"),
                          result, float(data.get("seconds") or 0.0))
