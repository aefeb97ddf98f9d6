"""A small transport planning model driven from Python.

Opens the model on the stand-in runtime, imports distances from a CSV file and supplies from a
pandas DataFrame, reads and writes single values by element names, runs the pricing procedure
with its arguments by name, and exports the results as a pyarrow table and pandas DataFrames.
The last section shows the low-level API underneath, and the errors a user meets. Run it with
``./dev demo``.
"""

from __future__ import annotations

import datetime
import pathlib
import sys

import pandas as pd
import pyarrow.csv

import ormixpy
from ormixpy_cpp import int_vector

HERE = pathlib.Path(__file__).resolve().parent


def heading(text: str) -> None:
    print(f"\n== {text}")


def main() -> int:
    pd.set_option("display.width", 120)

    heading("open the model")
    with ormixpy.open(HERE / "model.json") as model:
        print(model)
        for name in ["Cities", "Depots", "Days", "i", "t", "Distance", "Supply", "HomeDepot", "Country", "PriceRoutes"]:
            item = model[name]
            size = f"values: {len(item)}" if isinstance(item, (ormixpy.Set, ormixpy.Parameter)) else ""
            print(f"  {name:<12} {item.kind:<18} {size}".rstrip())
        print("cities:", ", ".join(model.set("Cities").elements))

        heading("import distances from distances.csv (pyarrow)")
        distances = pyarrow.csv.read_csv(HERE / "distances.csv")  # columns i, j, Distance
        model.parameter("Distance").assign(distances)
        # The same table once more into the result parameter: its only value column goes to Cost.
        model.parameter("Cost").assign(distances)
        print(f"{len(model.parameter('Distance'))} distances imported")

        heading("import supplies from a pandas DataFrame")
        supply = pd.DataFrame({"i": ["Amsterdam", "Amsterdam", "Berlin", "Madrid"],
                               "p": ["Steel", "Grain", "Steel", "Textiles"],
                               "Supply": [120, 80, 45, 60]})
        model.parameter("Supply").assign(supply)
        model.parameter("Country").assign({"Amsterdam": "NL", "Berlin": "DE", "Paris": "FR", "Madrid": "ES", "Rome": "IT"})
        model.parameter("HomeDepot").assign({"Steel": "Amsterdam", "Textiles": "Madrid"})
        model.parameter("TruckHours").assign({datetime.datetime(2025, 3, 3): 16.0, datetime.datetime(2025, 3, 5): 9.5})
        model.parameter("FirstShipment").value = datetime.datetime(2025, 3, 4, 8, 30)
        print("supplies:", model.parameter("Supply").to_dict())
        print("first shipment:", model.parameter("FirstShipment").value)

        heading("single values by element names")
        distance = model.parameter("Distance")
        print("Paris -> Rome:", distance["Paris", "Rome"], "km")
        distance["Rome", "Paris"] = 1420.0  # one value more; the others stay
        print(f"{len(distance)} distances now")

        heading("run the procedure PriceRoutes(rate=1.25, note=...)")
        run = model.run("PriceRoutes", note="diesel surcharge", rate=1.25)  # arguments by name, any order
        print("result:", run.result, "| total:", run["total"], "| rate:", model.parameter("Rate").value,
              "| note:", model.parameter("RunNote").value)

        heading("results as a pyarrow table")
        routes = model.to_arrow(["Distance", "Cost"])
        print(routes.schema)
        for row in routes.to_pylist():
            if row["Cost"] is not None:
                print(f"  {row['i']:<10} -> {row['j']:<8} {row['Distance']:7.1f} km  {row['Cost']:8.2f} EUR")

        heading("results as pandas DataFrames")
        print(model.parameter("TruckHours").to_pandas().to_string(index=False))
        print(model.parameter("Country").to_pandas(categorical=True).to_string(index=False))

        heading("the low-level API underneath")
        api = model.api  # ormixpy_cpp.OrmixAPI: tuples of element numbers, options dictionaries
        tuple_ = api.element_numbers("Distance", ["Paris", "Rome"])
        print("element numbers of (Paris, Rome):", list(tuple_), "| value:", api.get_value("Distance", tuple_))
        print("Rate:", api.get_value("Rate", int_vector()))
        del api  # a kept reference would keep the project open past close()

        heading("errors")
        bad = pyarrow.table({"i": ["Lisbon"], "j": ["Paris"], "Distance": [1740.0]})
        try:
            model.parameter("Distance").assign(bad)  # unknown elements are refused by default
        except ormixpy.UnknownElementError as e:
            print(f"{type(e).__name__} (code {e.code}): {e}")
        print(f"{len(model.parameter('Distance'))} distances kept")
        try:
            model.parameter("Distance")["Pariss", "Rome"]
        except ormixpy.UnknownElementError as e:
            print(f"{type(e).__name__}: {e}")
        try:
            model.run("PriceRoutes", rte=1.25)
        except ormixpy.ArgumentError as e:
            print(f"{type(e).__name__}: {e}")
    try:
        model.parameter("Distance")
    except ormixpy.ProjectClosedError as e:
        print(f"{type(e).__name__}: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
