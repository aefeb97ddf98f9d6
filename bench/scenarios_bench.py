"""Benchmark of ormixpy.scenarios on the stand-in runtime. Prints figures; asserts nothing.

    python3 bench/scenarios_bench.py [--build DIR] [--scenarios S] [--cities N] [--products P] [--repetitions K]

The transport model with N cities and P products (defaults 300 and 20): a route cost Cost(i, j)
of N * N values loaded with the model, and per scenario a demand table Demand(j, p) of N * P rows.
Each scenario assigns its demand, runs PlanShipments (which scales Cost by the scenario's fuel
rate and Demand by its growth) and exports Cost and Demand; between scenarios a worker puts Cost
and Demand back as they were after opening. One run prints, for S scenarios (default 40):

- the same scenarios one by one in this process (the worker's own code, no executor, no
  transport) for reference; a pool of one worker can be faster, since the caller reads one
  scenario's results while the worker computes the next;
- a process pool of 1 and of 2 workers, and a Dask LocalCluster of 1 and of 2 worker processes;
  the executors are started and warmed up (each worker has opened the project) before the clock
  starts, so the figures are the steady state of a study, not the start-up;
- the speed-up of 2 workers against 1, measured in the same run.

Each figure is the fastest of K runs (``--repetitions``, default 3).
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
    inherited = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    os.environ["PYTHONPATH"] = os.pathsep.join(paths + inherited)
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
    print(f"{label:<34} {best:7.2f} s   {n / best:6.2f} scenarios/s", flush=True)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", type=pathlib.Path)
    parser.add_argument("--scenarios", default=40, type=int)
    parser.add_argument("--cities", default=300, type=int)
    parser.add_argument("--products", default=20, type=int)
    parser.add_argument("--repetitions", default=3, type=int, help="each figure is the fastest of this many runs")
    args = parser.parse_args()
    setup_paths(args.build.resolve())

    from ormixpy import scenarios

    with tempfile.TemporaryDirectory() as tmp:
        project = write_model(pathlib.Path(tmp), args.cities, args.products)
        study = demand_scenarios(args.scenarios, args.cities, args.products)
        warm_up = dict(list(study.items())[:4])
        common: dict[str, Any] = dict(procedure="PlanShipments", outputs=["Cost", "Demand"])
        print(f"scenario benchmark: {args.scenarios} scenarios of the transport model, {args.cities} cities, "
              f"{args.products} products: Cost {args.cities * (args.cities - 1):,} values, "
              f"Demand {args.cities * args.products:,} rows per scenario; {os.cpu_count()} cores, "
              f"load average {os.getloadavg()[0]:.1f}")

        class InProcess(concurrent.futures.Executor):
            """Runs each scenario at once in this process: the worker's code without transport."""

            def submit(self, fn: Any, /, *a: Any, **kw: Any) -> concurrent.futures.Future[Any]:
                future: concurrent.futures.Future[Any] = concurrent.futures.Future()
                future.set_result(fn(*a, **kw))
                return future

        inline = InProcess()
        scenarios.run(project, warm_up, executor=inline, **common)
        alone = timed("in this process, one by one", lambda: scenarios.run(project, study, executor=inline, **common),
                      args.repetitions)
        scenarios._drop_session()

        pool_seconds = {}
        spawn = multiprocessing.get_context("spawn")
        for workers in (1, 2):
            with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=spawn) as pool:
                scenarios.run(project, warm_up, executor=pool, **common)
                pool_seconds[workers] = timed(f"process pool, {workers} worker{'s' * (workers > 1)}",
                                              lambda: scenarios.run(project, study, executor=pool, **common),
                                              args.repetitions)

        dask_seconds = {}
        try:
            from distributed import Client, LocalCluster
        except ImportError:
            print("Dask LocalCluster: skipped, python3-distributed is not installed")
        else:
            for workers in (1, 2):
                with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, Client(cluster) as client:
                    scenarios.run(project, warm_up, executor=client, **common)
                    dask_seconds[workers] = timed(f"Dask LocalCluster, {workers} worker{'s' * (workers > 1)}",
                                                  lambda: scenarios.run(project, study, executor=client, **common),
                                                  args.repetitions)

        print(f"speed-up, process pool, 2 workers against 1:   {pool_seconds[1] / pool_seconds[2]:5.2f} x")
        if dask_seconds:
            print(f"speed-up, Dask LocalCluster, 2 workers against 1: {dask_seconds[1] / dask_seconds[2]:5.2f} x")
        print(f"process pool, 1 worker, against one by one here: {pool_seconds[1] / alone:5.2f} x")
        print(f"load average at the end: {os.getloadavg()[0]:.1f} (other work on the machine lowers the speed-ups)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
