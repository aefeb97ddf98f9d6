"""The transport model over 50 demand scenarios, in parallel worker processes.

Each scenario is a forecast of the demand per city and product, a fuel rate and a growth factor.
The study runs on a process pool of this machine (the default executor), again with the results
written by the workers to a folder (and resumed there), and on a Dask LocalCluster of two worker
processes; all give the same tables. Run it with

    ./dev run "export ORMIX_STANDIN_DIR=\\$PWD/build/standin PYTHONPATH=\\$PWD/build/python:\\$PWD/python; \\
               python3 examples/scenarios/study.py"

To use a Dask cluster of several machines instead, give its scheduler's address:
``python3 examples/scenarios/study.py --scheduler tcp://HOST:8786`` (every worker needs ormixpy,
the runtime library and this model file at the same path).
"""

from __future__ import annotations

import argparse
import pathlib
import random
import sys
import tempfile
import time

import pyarrow as pa
import pyarrow.compute as pc

from ormixpy import scenarios

HERE = pathlib.Path(__file__).resolve().parent
CITIES = ["Amsterdam", "Berlin", "Paris", "Madrid", "Rome"]
PRODUCTS = ["Steel", "Grain", "Textiles"]


def demand_scenarios(count: int) -> dict[str, scenarios.Scenario]:
    """Seeded forecasts: every city and product, a demand around a base, a rate and a growth."""
    rng = random.Random(2025)
    base = {(city, product): 20.0 + 10 * c + 5 * p for c, city in enumerate(CITIES) for p, product in enumerate(PRODUCTS)}
    study = {}
    for k in range(count):
        keys = list(base)
        demand = pa.table({
            "j": [city for city, _ in keys],
            "p": [product for _, product in keys],
            "Demand": [round(base[key] * rng.uniform(0.6, 1.4), 1) for key in keys],
        })
        study[f"forecast{k:02d}"] = scenarios.Scenario(
            inputs={"Demand": demand},
            arguments={"rate": round(rng.uniform(1.0, 1.5), 2), "growth": round(rng.uniform(1.0, 1.2), 2)})
    return study


def summary(results: scenarios.ScenarioResults) -> pa.Table:
    """Per scenario: the total demand after growth and the total route cost after the rate."""
    demand = results["Demand"].group_by("scenario").aggregate([("Demand", "sum")])
    cost = results["Cost"].group_by("scenario").aggregate([("Cost", "sum")])
    both = demand.join(cost, "scenario")
    both = both.set_column(0, "scenario", pc.cast(both.column("scenario"), pa.string()))
    return both.sort_by("scenario")


def run_study(study: dict[str, scenarios.Scenario], executor: object = None, results_dir: pathlib.Path | None = None,
              resume: bool = False) -> scenarios.ScenarioResults:
    return scenarios.run(HERE / "model.json", study, procedure="PlanShipments", outputs=["Demand", "Cost", "Rate"],
                         executor=executor, results_dir=results_dir, resume=resume)


def in_a_folder(study: dict[str, scenarios.Scenario], local: scenarios.ScenarioResults) -> bool:
    """The first 40 scenarios written to a results folder, then the study resumed with all 50:
    only the last 10 run. The tables read from the folder equal the ones held in memory."""
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp) / "results"
        first = run_study(dict(list(study.items())[:40]), results_dir=folder)
        resumed = run_study(study, results_dir=folder, resume=True)
        # A kept scenario's status is the one written by the first run, seconds and all.
        ran = sum(1 for name, status in resumed.status.items() if first.status.get(name) != status)
        print(f"{len(first.status)} scenarios written to {folder.name}/, resumed with {len(resumed.status)}: {ran} ran")
        same = all(resumed[name].equals(local[name]) for name in local)
        print("the tables read from the folder equal the ones in memory:", "yes" if same else "NO")
        changed = resumed.diff("Cost", "forecast00")
        print(f"routes whose cost differs from forecast00 in some scenario: {changed.num_rows} of "
              f"{resumed.wide('Cost').num_rows}")
        return same and resumed.ok


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scheduler", help="address of a Dask scheduler to use instead of a LocalCluster")
    args = parser.parse_args()

    study = demand_scenarios(50)

    print("== 50 demand scenarios on a process pool of this machine")
    started = time.perf_counter()
    local = run_study(study)
    print(f"{len(local.status)} scenarios, {len(local.failed)} failed; rows: "
          + ", ".join(f"{name} {table.num_rows}" for name, table in local.items()))
    print(f"(took {time.perf_counter() - started:.1f} s)", file=sys.stderr)

    table = summary(local)
    print("== the three scenarios with the highest route cost")
    top = table.sort_by([("Cost_sum", "descending")]).slice(0, 3)
    for row in top.to_pylist():
        print(f"  {row['scenario']}  demand {row['Demand_sum']:8.1f}  cost {row['Cost_sum']:9.1f}")

    print("== the same scenarios written to a results folder")
    folder_ok = in_a_folder(study, local)

    print("== the same scenarios on Dask")
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("Dask is not installed (pip install distributed, Debian: python3-distributed); skipped")
        return 0 if folder_ok else 1
    if args.scheduler:
        with Client(args.scheduler) as client:
            distributed = run_study(study, client)
    else:
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            distributed = run_study(study, client)
    print(f"{len(distributed.status)} scenarios, {len(distributed.failed)} failed")
    same = all(distributed[name].equals(local[name]) for name in local)
    print("the same tables as on the process pool:", "yes" if same else "NO")
    return 0 if same and folder_ok and local.ok and distributed.ok else 1


if __name__ == "__main__":
    sys.exit(main())
