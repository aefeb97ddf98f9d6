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
import os
import pickle
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import pyarrow as pa

from ormixpy._errors import WorkerDiedError
from ormixpy.scenarios._executors import _is_dask_client, _run_dask, _run_executor, _run_own_pool
from ormixpy.scenarios._results import ScenarioResults, ScenarioStatus, _combine
from ormixpy.scenarios._wire import _encode_input, _from_ipc, _Outcome, _Task
from ormixpy.scenarios._worker import _drop_session as _drop_session  # for tests and benchmarks

__all__ = ["Scenario", "ScenarioStatus", "ScenarioResults", "WorkerDiedError", "run"]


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
            raise TypeError(
                f"scenario {name!r}: the procedure arguments cannot be sent to a worker: {error}") from error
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
