"""A small transport planning model driven from Python.

Opens the model on the stand-in runtime, walks it, imports distances from a CSV file and supplies
from a pandas DataFrame, runs the pricing procedure, and exports the results as a pyarrow table
and a pandas DataFrame. Run it with ``./dev demo``.
"""

from __future__ import annotations

import datetime
import pathlib
import sys

import pandas as pd
import pyarrow as pa
import pyarrow.csv

from ormixpy import OrmixAPI, OrmixPyException, standin
from ormixpy_cpp import int_vector

SCALAR = int_vector()  # the empty tuple addresses a scalar identifier

HERE = pathlib.Path(__file__).resolve().parent


def heading(text: str) -> None:
    print(f"\n== {text}")


def main() -> int:
    pd.set_option("display.width", 120)

    heading("open and walk the model")
    api = OrmixAPI(standin.library_dir(), str(HERE / "model.json"), False)
    api.walk_model(0, "ExposedIdentifiers")
    kinds = {1: "set", 4: "index", 10: "parameter", 11: "element parameter", 12: "string parameter",
             100: "procedure"}
    for name in ["Cities", "Depots", "Days", "i", "t", "Distance", "Supply", "HomeDepot", "Country", "PriceRoutes"]:
        info = api.get_identifier_info(name, True)
        print(f"  {name:<12} {kinds.get(info.me_type, info.me_type):<18} values: {info.dimension}")
    print("cities:", ", ".join(api.get_set_values("Cities")))

    heading("import distances from distances.csv (pyarrow)")
    distances = pyarrow.csv.read_csv(HERE / "distances.csv")
    api.add_values_dataframe_arrow("Distance", distances, {})
    # The same table once more into the result parameter, through a column mapping.
    api.multi_add_values_dataframe_arrow(distances, {"mapping": {"Distance": "Cost"}})
    print(f"{distances.num_rows} distances imported")

    heading("import supplies from a pandas DataFrame")
    supply = pd.DataFrame(
        {"i": ["Amsterdam", "Amsterdam", "Berlin", "Madrid"],
         "p": ["Steel", "Grain", "Steel", "Textiles"],
         "Supply": [120, 80, 45, 60]}
    )
    api.add_values_dataframe_arrow("Supply", pa.Table.from_pandas(supply, preserve_index=False), {})
    api.add_values("Country", {("Amsterdam",): "NL", ("Berlin",): "DE", ("Paris",): "FR", ("Madrid",): "ES",
                               ("Rome",): "IT"}, {})
    api.add_values("HomeDepot", {("Steel",): "Amsterdam", ("Textiles",): "Madrid"}, {})
    api.add_values("TruckHours", {(datetime.datetime(2025, 3, 3),): 16.0, (datetime.datetime(2025, 3, 5),): 9.5}, {})
    api.add_value("FirstShipment", SCALAR, datetime.datetime(2025, 3, 4, 8, 30), {})
    print("supplies:", api.get_values("Supply"))
    print("first shipment:", api.get_value("FirstShipment", SCALAR))

    heading("run the procedure PriceRoutes(rate=1.25)")
    result = api.run_procedure("PriceRoutes", rate=1.25, note="diesel surcharge")
    print("result:", result, "| rate:", api.get_value("Rate", SCALAR), "| note:", api.get_value("RunNote", SCALAR))

    heading("results as a pyarrow table")
    routes = api.get_multi_values_dataframe_arrow(["Distance", "Cost"], [], False)
    print(routes.schema)
    for row in routes.to_pylist():
        print(f"  {row['i']:<10} -> {row['j']:<8} {row['Distance']:7.1f} km  {row['Cost']:8.2f} EUR")

    heading("results as a pandas DataFrame")
    print(api.get_values_dataframe_arrow("TruckHours", []).to_pandas().to_string(index=False))
    print(api.get_multi_values_dataframe_arrow(["Country"], [], False).to_pandas().to_string(index=False))

    heading("error: an unknown city with extendType 'error'")
    bad = pa.table({"i": ["Lisbon"], "j": ["Paris"], "Distance": [1740.0]})
    try:
        api.add_values_dataframe_arrow("Distance", bad, {"extendType": "error"})
    except OrmixPyException as e:
        print(f"OrmixPyException (code {e.code}): {e}")
    del api
    return 0


if __name__ == "__main__":
    sys.exit(main())
