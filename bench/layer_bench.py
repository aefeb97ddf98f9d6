"""Benchmark of the Python layer (ormixpy.open, Parameter) against the bound methods it calls, on
the stand-in runtime. Prints figures; asserts nothing.

    python3 bench/layer_bench.py [--build DIR] [--side N] [--repetitions K] [--calls C]

The data: a double parameter p(i, j) over two sets of N elements (default 1,000), that is N * N
rows. One run, one open model, medians of K repetitions (default 7), the two paths interleaved so
that both see the same machine load:

- Parameter.assign(table) against api.add_values_dataframe_arrow(name, table, options) with the
  plain options ("extendType": "error", "update": False), and against the same call with the
  strictness options the layer adds ("nulls": "error", "duplicates": "error", "integers":
  "exact"), which the import checks in its reading pass;
- Parameter.to_arrow() against api.get_values_dataframe_arrow(name, [], {});
- single values by names, per call (C calls, default 20,000): p["a0001", "b0002"] and
  p["a0001", "b0002"] = v, against the bound get_value/add_value with a tuple of element numbers
  already known, and against element_numbers alone.

The layer's overhead is printed as the ratio layer / bound (1.05 means 5 % more).
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time

from tables_bench import ROOT, setup_paths


def timed(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--calls", type=int, default=20000)
    args = parser.parse_args()
    setup_paths(ROOT / args.build)

    import numpy as np
    import pyarrow as pa

    import ormixpy
    from ormixpy import standin

    side = args.side
    rows = side * side
    a = [f"a{k:04d}" for k in range(side)]
    b = [f"b{k:04d}" for k in range(side)]
    doc = standin.document("Bench", [
        standin.set_("I", a), standin.set_("J", b), standin.index("i", "I"), standin.index("j", "J"),
        standin.parameter("p", ["i", "j"]),
    ])
    table = pa.table({
        "i": pa.array(np.repeat(np.array(a, dtype=object), side), pa.string()),
        "j": pa.array(np.tile(np.array(b, dtype=object), side), pa.string()),
        "p": pa.array(np.arange(1, rows + 1, dtype=np.float64)),
    })

    with ormixpy.open(standin.dumps(doc)) as model:
        api = model.api
        p = model.parameters["p"]
        options = {"extendType": "error", "update": False}
        strict = options | {"nulls": "error", "duplicates": "error", "integers": "exact"}
        p.assign(table)  # warm: handles, caches
        api.get_values_dataframe_arrow("p", [], {})

        assign_layer, assign_bound, assign_strict, export_layer, export_bound = [], [], [], [], []
        for _ in range(args.repetitions):
            assign_bound.append(timed(lambda: api.add_values_dataframe_arrow("p", table, options)))
            assign_strict.append(timed(lambda: api.add_values_dataframe_arrow("p", table, strict)))
            assign_layer.append(timed(lambda: p.assign(table)))
            export_bound.append(timed(lambda: api.get_values_dataframe_arrow("p", [], {})))
            export_layer.append(timed(lambda: p.to_arrow()))

        calls = args.calls
        key = (a[1], b[2])
        tuple_ = api.element_numbers("p", list(key))
        get_layer = timed(lambda: [p[key] for _ in range(calls)])
        get_bound = timed(lambda: [api.get_value("p", tuple_) for _ in range(calls)])
        set_layer = timed(lambda: [p.__setitem__(key, 2.5) for _ in range(calls)])
        set_bound = timed(lambda: [api.add_value("p", tuple_, 2.5, {"update": True}) for _ in range(calls)])
        lookup = timed(lambda: [api.element_numbers("p", list(key)) for _ in range(calls)])
        api = None  # released before the model closes (rebound: the lambdas above name it)

    def line(label: str, layer: list[float], bound: list[float]) -> None:
        lm, bm = statistics.median(layer), statistics.median(bound)
        print(f"{label:<34} layer {lm * 1e3:8.1f} ms  bound {bm * 1e3:8.1f} ms  "
              f"{rows / lm / 1e6:5.2f} M rows/s  layer/bound {lm / bm:.3f}")

    print(f"p(i, j), {rows:,} rows, median of {args.repetitions}")
    line("Parameter.assign (table)", assign_layer, assign_bound)
    line("  against the strict bound import", assign_layer, assign_strict)
    line("strict bound / plain bound import", assign_strict, assign_bound)
    line("Parameter.to_arrow", export_layer, export_bound)
    print(f"single values, {calls:,} calls each (per call):")
    print(f"  p[a, b]            {get_layer / calls * 1e6:7.2f} us   bound get_value with known tuple "
          f"{get_bound / calls * 1e6:7.2f} us")
    print(f"  p[a, b] = v        {set_layer / calls * 1e6:7.2f} us   bound add_value with known tuple "
          f"{set_bound / calls * 1e6:7.2f} us")
    print(f"  element_numbers    {lookup / calls * 1e6:7.2f} us   (names to numbers, part of both above)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
