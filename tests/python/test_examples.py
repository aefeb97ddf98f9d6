"""Every example in examples/ runs and prints what it promises."""

import os
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def run_example(script: pathlib.Path) -> str:
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120,
                            env=os.environ.copy())
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_every_example_has_an_expectation():
    scripts = sorted(p.name for p in EXAMPLES.glob("*/*.py"))
    assert scripts == ["demo.py", "study.py"], "add the new example's expected output to this file"


def test_transport_demo_imports_prices_exports_and_reports_an_error():
    result = subprocess.run([sys.executable, str(EXAMPLES / "transport" / "demo.py")], capture_output=True, text=True,
                            timeout=120, env=os.environ.copy())
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""  # the model closes quietly
    out = result.stdout
    expected_lines = [
        "  Distance     parameter          values: 0",
        "  HomeDepot    element parameter  values: 0",
        "  PriceRoutes  procedure",
        "cities: Amsterdam, Berlin, Paris, Madrid, Rome",
        "7 distances imported",
        "supplies: {('Amsterdam', 'Steel'): 120, ('Amsterdam', 'Grain'): 80, ('Berlin', 'Steel'): 45, "
        "('Madrid', 'Textiles'): 60}",
        "first shipment: 2025-03-04 00:00:00",
        "Paris -> Rome: 1420.0 km",
        "8 distances now",
        "result: 0 | total: 11337.5 | rate: 1.25 | note: diesel surcharge",
        "  Amsterdam  -> Berlin     655.0 km    818.75 EUR",
        "  Madrid     -> Rome      1950.0 km   2437.50 EUR",
        "2025-03-05         9.5",
        "    Paris      FR",
        "element numbers of (Paris, Rome): [3, 5] | value: 1420.0",
        # The errors a user meets: the refused import keeps the data, suggestions for misspellings.
        "UnknownElementError (code 100): Element 'Lisbon' not found in set Cities",
        "8 distances kept",
        "UnknownElementError: Error code: 103, message: Element 'Pariss' is not in set 'Cities'; "
        "did you mean 'Paris'?",
        "ArgumentError: PriceRoutes() takes rate: double, note: string = optional, total: double (output); "
        "got an unexpected argument 'rte'; did you mean 'rate'?",
    ]
    lines = out.splitlines()
    for line in expected_lines:
        assert line in lines, f"missing line {line!r} in:\n{out}"
    assert lines[-1].startswith("ProjectClosedError: The model ") and lines[-1].endswith(
        "model.json' is closed; open it again with ormixpy.open")
    # The cost of every route is its distance times the rate given to the procedure, and the
    # procedure's output argument is their sum.
    routes = [line for line in lines if " km " in line and "->" in line]
    assert len(routes) == 7
    total = 0.0
    for line in routes:
        km = float(line.split()[3])
        cost = float(line.split()[5])
        assert cost == pytest.approx(km * 1.25)
        total += cost
    assert total == pytest.approx(11337.5)


def test_scenario_study_runs_50_scenarios_locally_and_on_a_local_dask_cluster():
    out = run_example(EXAMPLES / "scenarios" / "study.py")
    lines = out.splitlines()
    assert "50 scenarios, 0 failed; rows: Demand 750, Cost 350, Rate 50" in lines
    assert "the same tables as on the process pool: yes" in lines
    assert "40 scenarios written to results/, resumed with 50: 10 ran" in lines
    assert "the tables read from the folder equal the ones in memory: yes" in lines
    assert "routes whose cost differs from forecast00 in some scenario: 7 of 7" in lines
    top = [line.split() for line in lines if line.startswith("  forecast")]
    assert len(top) == 3
    costs = [float(parts[4]) for parts in top]
    assert costs == sorted(costs, reverse=True)
