"""Where the scenarios run: run()'s own process pool, a caller's concurrent.futures executor, or a Dask client."""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import time
import warnings
from collections.abc import Callable
from concurrent.futures.process import BrokenProcessPool
from typing import TYPE_CHECKING, Any

from ormixpy._errors import RunTimeout, WorkerDiedError
from ormixpy.scenarios._wire import _error_outcome, _Outcome, _Task
from ormixpy.scenarios._worker import _GRACE_SECONDS, _init_worker, _interrupt, _run_task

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


def _unanswered(task: _Task) -> _Outcome:
    return _Outcome(ok=False, error=RunTimeout.__name__,
                    message=f"the run of scenario {task.scenario!r} went on past its time limit of {task.timeout:g} s "
                            f"and did not stop within {_GRACE_SECONDS:g} s of being asked to: its worker process was "
                            "ended and another one started")


def broken_pool(scenarios: list[str], error: BaseException) -> WorkerDiedError:
    """The error of a study whose process pool broke before its scenarios could run: a worker
    process ended (killed, or the runtime crashed in it), and such a pool takes no more work."""
    shown = ", ".join(repr(name) for name in scenarios[:3])
    if len(scenarios) > 3:
        shown += f" and {len(scenarios) - 3} more"
    detail = str(error).strip() or type(error).__name__
    return WorkerDiedError(f"the executor's process pool is broken (a worker process ended: {detail}); scenario"
                           f"{'s' if len(scenarios) != 1 else ''} {shown} did not run. A broken pool takes no more "
                           "work: give the study a new executor")


def _end_workers(pool: concurrent.futures.ProcessPoolExecutor, grace: float = 2.0) -> None:
    """Ends run()'s own pool when the caller gives the study up (Ctrl-C, or an error of its own):
    no queued scenario starts, and every worker process ends now, a running scenario with it
    (SIGTERM; SIGKILL for a process still there after ``grace`` seconds)."""
    processes = list((getattr(pool, "_processes", None) or {}).values())
    pool.terminate_workers()
    deadline = time.monotonic() + grace
    for process in processes:
        process.join(max(0.0, deadline - time.monotonic()))
        if process.is_alive():
            process.kill()
            process.join(grace)


def _drain(markers: SimpleQueue[int], started: set[int], unanswered: set[int]) -> None:
    """Reads the workers' markers: the scenarios they took, and those whose runs did not stop at
    their time limit (the worker then ended itself)."""
    while not markers.empty():
        index = markers.get()
        if index >= 0:
            started.add(index)
        else:
            unanswered.add(-index - 1)


def _run_own_pool(workers: int, check: _Check, done: _Done) -> None:
    """Runs the tasks in a process pool of ``workers`` spawned processes.

    When a worker dies the standard pool breaks and fails every scenario still in it. The
    scenarios that had started in a worker then (each worker reports the scenario it takes) are
    run again one at a time in a new pool: one that breaks the pool alone is the one that died;
    the scenarios that had not started go on in parallel. A worker that ends itself because a run
    did not stop at its time limit says so first: that scenario is reported as RunTimeout, and the
    others go on in parallel in a new pool."""
    context = multiprocessing.get_context("spawn")
    markers: SimpleQueue[int] = context.SimpleQueue()
    suspects: list[_Task] = []
    unanswered: set[int] = set()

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
                    _drain(markers, set(), unanswered)
                    outcome = (_unanswered(task) if task.index in unanswered
                               else _died(task, "it died again when the scenario ran alone"))
                    pool.shutdown(wait=True)
                    pool = new_pool()
                _drain(markers, set(), unanswered)
                done(task, outcome)
            started: set[int] = set()
            futures: dict[concurrent.futures.Future[_Outcome], _Task] = {}
            broken: list[_Task] = []
            for task in pending:
                # A worker that dies while the tasks are still being handed out breaks the pool:
                # it takes no more, and the tasks it refused go on in the next pool.
                try:
                    futures[pool.submit(_run_task, task)] = task
                except BrokenProcessPool:
                    broken.append(task)
            for future in concurrent.futures.as_completed(futures):
                _drain(markers, started, unanswered)
                task = futures[future]
                try:
                    outcome = future.result()
                except BrokenProcessPool:
                    broken.append(task)
                    continue
                done(task, outcome)
            pending = []
            if broken:
                _drain(markers, started, unanswered)
                broken.sort(key=lambda t: t.index)
                given_up = [t for t in broken if t.index in unanswered]
                for task in given_up:
                    done(task, _unanswered(task))
                broken = [t for t in broken if t.index not in unanswered]
                # A pool broken by a worker that gave a run up: the others go on in parallel.
                running = [] if given_up else [t for t in broken if t.index in started]
                suspects = running or ([] if given_up else broken)
                pending = [t for t in broken if t not in suspects]
                pool.shutdown(wait=True)
                pool = new_pool()
    except BaseException:
        _end_workers(pool)
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


def _run_executor(executor: concurrent.futures.Executor, check: _Check, done: _Done) -> None:
    """Runs the tasks on a caller's executor. A broken process pool cannot be rebuilt here (it is
    the caller's): every scenario it failed is reported as died; a pool broken before the study
    starts raises BrokenProcessPool (run() names the scenarios). When the caller gives the study up
    (Ctrl-C), no queued scenario starts; the executor's processes are the caller's and stay."""
    checking: list[concurrent.futures.Future[Any]] = []

    def on_executor(fn: Callable[..., Any], *args: Any) -> Any:
        checking.append(executor.submit(fn, *args))
        return checking[-1].result()

    try:
        tasks = check(on_executor)
    except BaseException:
        for future in checking:
            future.cancel()
        raise
    futures: dict[concurrent.futures.Future[_Outcome], _Task] = {}
    try:
        for task in tasks:
            try:
                futures[executor.submit(_run_task, task)] = task
            except BrokenProcessPool as error:
                done(task, _died(task, f"the executor's process pool broke before the scenario started ({error})"))
        for future in concurrent.futures.as_completed(futures):
            task = futures[future]
            try:
                outcome = future.result()
            except BrokenProcessPool as error:
                outcome = _died(task, f"this one or another of the executor's processes ended and the pool broke "
                                      f"({error})")
            except Exception as error:
                outcome = _error_outcome(error, time.perf_counter())
            done(task, outcome)
    except BaseException:
        for future in futures:
            future.cancel()
        raise


def _is_dask_client(executor: Any) -> bool:
    return any(c.__module__.startswith("distributed.") and c.__name__ == "Client" for c in type(executor).__mro__)


def _warn_about_workers(client: Any) -> None:
    """Warns about a cluster whose workers cannot run scenarios side by side: a worker process
    holds one project, so its threads take turns, and workers inside this process (a
    LocalCluster with processes=False) all share this process's one project."""
    try:
        workers = client.scheduler_info().get("workers", {})
    except Exception:  # an old or unusual client: nothing to check
        return
    threaded = sorted(address for address, worker in workers.items() if int(worker.get("nthreads", 1)) > 1)
    inside = sorted(address for address in workers if str(address).startswith("inproc://"))
    if inside:
        warnings.warn(
            f"the Dask workers run in this process ({len(inside)} of {len(workers)}): the runtime holds one project "
            "per process, so their scenarios run one at a time; start the LocalCluster with processes=True and "
            "threads_per_worker=1", RuntimeWarning, stacklevel=4)
    elif threaded:
        warnings.warn(
            f"Dask worker {threaded[0]} has {workers[threaded[0]]['nthreads']} threads"
            f"{f' (and {len(threaded) - 1} more workers)' if len(threaded) > 1 else ''}: the runtime holds one "
            "project per process, so a worker runs one scenario at a time whatever its threads; start one thread "
            "per worker process (LocalCluster(processes=True, threads_per_worker=1), or "
            "dask worker --nthreads 1 --nworkers N)", RuntimeWarning, stacklevel=4)


def _run_dask(client: Any, check: _Check, done: _Done) -> None:
    """Submits one task per scenario with ``client.submit``. A worker that dies is restarted by
    its nanny and the scheduler tries the task again up to its ``allowed-failures``; a scenario
    that keeps killing workers ends as died."""
    import importlib

    # Imported here, and untyped: Dask is optional.
    distributed: Any = importlib.import_module("distributed")
    _warn_about_workers(client)
    token = os.urandom(6).hex()
    checking: list[Any] = []

    def on_cluster(fn: Callable[..., Any], *args: Any) -> Any:
        checking.append(client.submit(fn, *args, key=f"ormixpy-check-{token}", pure=False))
        return checking[-1].result()

    try:
        tasks = check(on_cluster)
    except BaseException:
        # Given up during the check (Ctrl-C, or a study the model refuses): the check's task is
        # cancelled, so that a cluster of the caller's is not left opening the project for nobody.
        _cancel_dask(client, checking)
        raise
    finally:
        for future in checking:
            future.release()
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
    except BaseException:
        _stop_dask(client, list(futures))
        raise
    finally:
        for future in futures:
            future.release()


def _stop_dask(client: Any, futures: list[Any]) -> None:
    """Gives a study up on a Dask cluster (Ctrl-C in the caller): its tasks are cancelled, so that
    no scenario starts, and the procedure runs in progress on the workers are stopped, so that the
    workers are free (and a LocalCluster of the caller's closes at once)."""
    _cancel_dask(client, futures)
    try:
        client.run(_interrupt, on_error="ignore")
    except Exception:
        pass


def _cancel_dask(client: Any, futures: list[Any]) -> None:
    try:
        client.cancel(futures, force=True)
    except Exception:  # a client that is closing: nothing left to cancel
        pass
