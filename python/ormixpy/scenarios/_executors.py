"""Where the scenarios run: run()'s own process pool, a caller's concurrent.futures executor, or a Dask client."""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import time
from collections.abc import Callable
from concurrent.futures.process import BrokenProcessPool
from typing import TYPE_CHECKING, Any

from ormixpy._errors import WorkerDiedError
from ormixpy.scenarios._wire import _error_outcome, _Outcome, _Task
from ormixpy.scenarios._worker import _init_worker, _run_task

if TYPE_CHECKING:
    from multiprocessing.queues import SimpleQueue


_Done = Callable[[_Task, _Outcome], None]
# Called with a function that runs fn(*args) on the executor and returns its result, before the
# first scenario is submitted: run() checks the study against the model there. It returns the
# tasks to run.
_Check = Callable[[Callable[..., Any]], list[_Task]]


def _died(task: _Task, detail: str) -> _Outcome:
    return _Outcome(ok=False, error=WorkerDiedError.__name__,
                    message=f"the worker process running scenario {task.scenario!r} died: {detail}")


def _drain(markers: SimpleQueue[int], started: set[int]) -> None:
    while not markers.empty():
        started.add(markers.get())


def _run_own_pool(workers: int, check: _Check, done: _Done) -> None:
    """Runs the tasks in a process pool of ``workers`` spawned processes.

    When a worker dies the standard pool breaks and fails every scenario still in it. The
    scenarios that had started in a worker then (each worker reports the scenario it takes) are
    run again one at a time in a new pool: one that breaks the pool alone is the one that died;
    the scenarios that had not started go on in parallel."""
    context = multiprocessing.get_context("spawn")
    markers: SimpleQueue[int] = context.SimpleQueue()
    suspects: list[_Task] = []

    def new_pool() -> concurrent.futures.ProcessPoolExecutor:
        return concurrent.futures.ProcessPoolExecutor(
            max_workers=workers, mp_context=context, initializer=_init_worker, initargs=(markers,))

    pool = new_pool()
    try:
        pending = check(lambda fn, *args: pool.submit(fn, *args).result())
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


def _run_executor(executor: concurrent.futures.Executor, check: _Check, done: _Done) -> None:
    """Runs the tasks on a caller's executor. A broken process pool cannot be rebuilt here (it is
    the caller's): every scenario it failed is reported as died."""
    tasks = check(lambda fn, *args: executor.submit(fn, *args).result())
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


def _run_dask(client: Any, check: _Check, done: _Done) -> None:
    """Submits one task per scenario with ``client.submit``. A worker that dies is restarted by
    its nanny and the scheduler tries the task again up to its ``allowed-failures``; a scenario
    that keeps killing workers ends as died."""
    import importlib

    # Imported here, and untyped: Dask is optional.
    distributed: Any = importlib.import_module("distributed")
    token = os.urandom(6).hex()
    tasks = check(lambda fn, *args: client.submit(fn, *args, key=f"ormixpy-check-{token}", pure=False).result())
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

