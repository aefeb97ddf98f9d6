"""Benchmark of ormixpy.scenarios on the stand-in runtime. Prints figures; asserts nothing.

    python3 bench/scenarios_bench.py [--build DIR] [--scenarios S] [--cities N] [--products P] [--repetitions K]
                                     [--work MS] [--cpu-scenarios C] [--rss-scenarios R] [--only transport|cpu|rss]

Three studies, each line the fastest of K runs (``--repetitions``, default 3):

- transport: the transport model with N cities and P products (defaults 300 and 20): a route cost
  Cost(i, j) of N * N values loaded with the model, and per scenario a demand table Demand(j, p)
  of N * P rows. Each scenario assigns its demand, runs PlanShipments (which scales Cost by the
  scenario's fuel rate and Demand by its growth) and exports Cost and Demand. The procedure does
  almost nothing: the figures measure transport. Run with the results held in memory and with
  ``results_dir``; then the cost of starting each scenario from the model as opened (parameters
  put back against the project opened again);
- CPU-bound: C scenarios (default 20) whose procedure computes for MS milliseconds (default 200,
  the stand-in's ``work`` action): the speed-up of 2 workers over 1 that a real model would see;
- peak RSS of the caller for R scenarios (default 200) and R / 4 of the transport study on the
  default pool, with the results in memory and with ``results_dir`` (each in a fresh process).

Every study runs one by one in this process (the worker's code, no executor, no transport) for
reference, and on a process pool and a Dask LocalCluster of 1 and of 2 worker processes; the
executors are started and warmed up (each worker has opened the project) before the clock
starts, so the figures are the steady state of a study, not the start-up. Speed-ups of 2 workers
against 1 are measured in the same run.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import multiprocessing
import os
import pathlib
import random
import sys
import tempfile
import time
from typing import Any

ROOT = pathlib.Path(__file__).resolve().parent.parent


def setup_paths(build: pathlib.Path) -> None:
    # Worker processes are spawned: they find the module through the environment they inherit.
    os.environ.setdefault("ORMIX_STANDIN_DIR", str(build / "standin"))
    paths = [str(ROOT / "python"), str(build / "python")]
    os.environ["PYTHONPATH"] = os.pathsep.join(paths + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    for p in paths:
        if p not in sys.path:
            sys.path.insert(0, p)


def write_model(folder: pathlib.Path, cities: int, products: int) -> pathlib.Path:
    from ormixpy import standin

    names = [f"City{k:04d}" for k in range(cities)]
    rng = random.Random(7)
    cost = {(a, b): float(rng.randint(50, 3000)) for a in names for b in names if a != b}
    doc = standin.document("TransportBench", [
        standin.set_("Cities", names),
        standin.set_("Products", [f"Product{k:02d}" for k in range(products)]),
        standin.index("i", "Cities"),
        standin.index("j", "Cities"),
        standin.index("p", "Products"),
        standin.parameter("Cost", ["i", "j"], data=cost),
        standin.parameter("Demand", ["j", "p"]),
        standin.parameter("Rate", []),
        standin.procedure("PlanShipments",
                          [standin.argument("rate", "double"), standin.argument("growth", "double")],
                          body=[{"store": "rate", "into": "Rate"}, {"scale": "Cost", "by": "rate"},
                                {"scale": "Demand", "by": "growth"}]),
    ])
    return pathlib.Path(standin.write_model(folder / "transport.json", doc))


def demand_scenarios(count: int, cities: int, products: int) -> dict[str, Any]:
    import pyarrow as pa

    from ormixpy.scenarios import Scenario

    rng = random.Random(11)
    j = [f"City{k:04d}" for k in range(cities) for _ in range(products)]
    p = [f"Product{m:02d}" for _ in range(cities) for m in range(products)]
    result = {}
    for s in range(count):
        demand = [float(rng.randint(0, 500)) for _ in j]
        result[f"scenario{s:03d}"] = Scenario(inputs={"Demand": pa.table({"j": j, "p": p, "Demand": demand})},
                                              arguments={"rate": 1.0 + s / 100, "growth": 1.05})
    return result


def timed(label: str, run: Any, repetitions: int) -> float:
    """The fastest of ``repetitions`` runs: other work on the machine only ever slows a run down."""
    best = float("inf")
    for _ in range(repetitions):
        started = time.perf_counter()
        results = run()
        best = min(best, time.perf_counter() - started)
        assert results.ok, results.failed
    n = len(results.status)
    print(f"{label:<44} {best:7.2f} s   {n / best:6.2f} scenarios/s", flush=True)
    return best


class InProcess(concurrent.futures.Executor):
    """Runs each scenario at once in this process: the worker's code without transport."""

    def submit(self, fn: Any, /, *a: Any, **kw: Any) -> concurrent.futures.Future[Any]:
        future: concurrent.futures.Future[Any] = concurrent.futures.Future()
        future.set_result(fn(*a, **kw))
        return future


def executors(workers: int) -> Any:
    """(label, context manager giving the executor) for a process pool and a Dask LocalCluster."""
    import contextlib

    spawn = multiprocessing.get_context("spawn")
    plural = "s" * (workers > 1)
    yield f"process pool, {workers} worker{plural}", \
        lambda: concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=spawn)
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        return

    @contextlib.contextmanager
    def dask() -> Any:
        # One single-threaded worker process per core: the runtime holds one project per process.
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            yield client

    yield f"Dask LocalCluster, {workers} worker{plural}", dask


def study_lines(title: str, project: pathlib.Path, study: dict[str, Any], common: dict[str, Any],
                repetitions: int, results_dir: pathlib.Path | None = None) -> dict[str, float]:
    """Times the study in this process and on each executor with 1 and 2 workers; returns the
    seconds by label. Executors are started and warmed up (each worker has opened the project)
    before the clock starts."""
    from ormixpy import scenarios

    print(f"-- {title}")
    warm_up = dict(list(study.items())[:4])
    seconds = {}
    counter = iter(range(10**6))

    def options() -> dict[str, Any]:
        if results_dir is None:
            return common
        return {**common, "results_dir": results_dir / f"run{next(counter)}"}

    inline = InProcess()
    scenarios.run(project, warm_up, executor=inline, **options())
    seconds["in process"] = timed("in this process, one by one",
                                  lambda: scenarios.run(project, study, executor=inline, **options()), repetitions)
    for workers in (1, 2):
        for label, make in executors(workers):
            with make() as executor:
                scenarios.run(project, warm_up, executor=executor, **options())
                seconds[label] = timed(label, lambda: scenarios.run(project, study, executor=executor, **options()),
                                       repetitions)
    for kind in ("process pool", "Dask LocalCluster"):
        one, two = seconds.get(f"{kind}, 1 worker"), seconds.get(f"{kind}, 2 workers")
        if one and two:
            print(f"speed-up, {kind}, 2 workers against 1: {one / two:5.2f} x")
    print(f"per-scenario time, process pool of 1 against in-process: "
          f"{seconds['process pool, 1 worker'] / seconds['in process']:5.2f} x")
    return seconds


def restore_lines(project: pathlib.Path, study: dict[str, Any], products: int, common: dict[str, Any],
                  repetitions: int) -> None:
    """What it costs a worker to start each scenario from the model as opened: putting back the
    parameters a scenario changed (the transport study), against opening the project again,
    which a worker does after a scenario that changed a set (the same study with each scenario
    also assigning the Products set)."""
    from ormixpy import scenarios

    print("-- starting each scenario from the model as opened, in this process")
    inline = InProcess()
    names = [f"Product{m:02d}" for m in range(products)]
    with_set = {name: scenarios.Scenario(inputs={**spec.inputs, "Products": names}, arguments=spec.arguments)
                for name, spec in study.items()}
    restored = timed("parameters put back", lambda: scenarios.run(project, study, executor=inline, **common),
                     repetitions)
    reopened = timed("project opened again (a set changed)",
                     lambda: scenarios.run(project, with_set, executor=inline, **common), repetitions)
    print(f"per scenario: {1000 * restored / len(study):6.1f} ms put back, {1000 * reopened / len(study):6.1f} ms "
          "reopened")


def cpu_model(folder: pathlib.Path, milliseconds: int) -> pathlib.Path | None:
    """A model whose procedure computes for ``milliseconds``; None when the runtime has no such action."""
    import ormixpy
    from ormixpy import standin

    doc = standin.document("Busy", [
        standin.parameter("Rate", []),
        standin.procedure("Work", [standin.argument("rate", "double")],
                          body=[{"work": milliseconds}, {"store": "rate", "into": "Rate"}]),
    ])
    path = pathlib.Path(standin.write_model(folder / "busy.json", doc))
    try:
        ormixpy.open(path).close()
    except ormixpy.Error:
        return None
    return path


def peak_rss_child(args: argparse.Namespace) -> int:
    """Runs one study of ``--scenarios`` scenarios and prints this process's peak RSS in MiB."""
    import resource

    from ormixpy import scenarios

    with tempfile.TemporaryDirectory() as tmp:
        project = write_model(pathlib.Path(tmp), args.cities, args.products)
        study = demand_scenarios(args.scenarios, args.cities, args.products)
        folder = pathlib.Path(tmp) / "results" if args.rss_child == "folder" else None
        results = scenarios.run(project, study, procedure="PlanShipments", outputs=["Cost", "Demand"],
                                results_dir=folder)
        assert results.ok, results.failed
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
    return 0


def peak_rss(args: argparse.Namespace, count: int, mode: str) -> float:
    import subprocess

    out = subprocess.run([sys.executable, __file__, "--build", str(args.build), "--scenarios", str(count),
                          "--cities", str(args.cities), "--products", str(args.products), "--rss-child", mode],
                         capture_output=True, text=True, check=True)
    return float(out.stdout.split()[-1])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", type=pathlib.Path)
    parser.add_argument("--scenarios", default=40, type=int)
    parser.add_argument("--cities", default=300, type=int)
    parser.add_argument("--products", default=20, type=int)
    parser.add_argument("--repetitions", default=3, type=int, help="each figure is the fastest of this many runs")
    parser.add_argument("--work", default=200, type=int, help="milliseconds of computation per CPU-bound scenario")
    parser.add_argument("--cpu-scenarios", default=20, type=int)
    parser.add_argument("--rss-scenarios", default=200, type=int)
    parser.add_argument("--only", choices=["transport", "cpu", "rss"], help="run one part only")
    parser.add_argument("--rss-child", choices=["memory", "folder"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    setup_paths(args.build.resolve())
    if args.rss_child:
        return peak_rss_child(args)

    from ormixpy import scenarios

    print(f"scenario benchmark: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        if args.only in (None, "transport"):
            project = write_model(folder, args.cities, args.products)
            study = demand_scenarios(args.scenarios, args.cities, args.products)
            common: dict[str, Any] = dict(procedure="PlanShipments", outputs=["Cost", "Demand"])
            title = (f"transport study: {args.scenarios} scenarios, {args.cities} cities, {args.products} products: "
                     f"Cost {args.cities * (args.cities - 1):,} values, Demand {args.cities * args.products:,} "
                     "rows per scenario")
            study_lines(title + "; results in memory", project, study, common, args.repetitions)
            study_lines(title + "; results_dir", project, study, common, args.repetitions, folder / "results")
            restore_lines(project, study, args.products, common, args.repetitions)
        if args.only in (None, "cpu"):
            project = cpu_model(folder, args.work)
            if project is None:
                print("-- CPU-bound study: skipped, the runtime has no work action")
            else:
                study = {f"busy{k:03d}": scenarios.Scenario(arguments={"rate": float(k)})
                         for k in range(args.cpu_scenarios)}
                study_lines(f"CPU-bound study: {args.cpu_scenarios} scenarios of {args.work} ms of computation",
                            project, study, dict(procedure="Work", outputs=["Rate"]), args.repetitions)
        if args.only in (None, "rss"):
            print(f"-- peak RSS of the caller, default process pool (transport study, {args.cities} cities)")
            for count in (args.rss_scenarios // 4, args.rss_scenarios):
                for mode in ("memory", "folder"):
                    label = "results in memory" if mode == "memory" else "results_dir"
                    print(f"{count:4d} scenarios, {label:<18} {peak_rss(args, count, mode):8.0f} MiB", flush=True)
    print(f"load average at the end: {os.getloadavg()[0]:.1f} (other work on the machine lowers the speed-ups)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
