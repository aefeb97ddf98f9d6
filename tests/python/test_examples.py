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
    out = run_example(EXAMPLES / "transport" / "demo.py")
    expected_lines = [
        "  Distance     parameter          values: 0",
        "  PriceRoutes  procedure          values: 0",
        "cities: Amsterdam, Berlin, Paris, Madrid, Rome",
        "7 distances imported",
        "supplies: {('Amsterdam', 'Steel'): 120, ('Amsterdam', 'Grain'): 80, ('Berlin', 'Steel'): 45, "
        "('Madrid', 'Textiles'): 60}",
        "first shipment: 2025-03-04 00:00:00",
        "result: 0 | rate: 1.25 | note: diesel surcharge",
        "  Amsterdam  -> Berlin     655.0 km    818.75 EUR",
        "  Madrid     -> Rome      1950.0 km   2437.50 EUR",
        "2025-03-05         9.5",
        "    Paris      FR",
        "OrmixPyException (code 100): Element 'Lisbon' not found in set Cities",
    ]
    lines = out.splitlines()
    for line in expected_lines:
        assert line in lines, f"missing line {line!r} in:\n{out}"
    # The cost of every route is its distance times the rate given to the procedure.
    routes = [line for line in lines if " km " in line]
    assert len(routes) == 7
    for line in routes:
        km = float(line.split()[3])
        cost = float(line.split()[5])
        assert cost == pytest.approx(km * 1.25)


def test_scenario_study_runs_50_scenarios_locally_and_on_a_local_dask_cluster():
    out = run_example(EXAMPLES / "scenarios" / "study.py")
    lines = out.splitlines()
    assert "50 scenarios, 0 failed; rows: Demand 750, Cost 350, Rate 50" in lines
    assert "the same tables as on the process pool: yes" in lines
    top = [line.split() for line in lines if line.startswith("  forecast")]
    assert len(top) == 3
    costs = [float(parts[4]) for parts in top]
    assert costs == sorted(costs, reverse=True)
