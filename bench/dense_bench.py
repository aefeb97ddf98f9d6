"""Benchmark of the dense paths (Parameter.to_numpy, assign of an xarray DataArray) against the
table paths they are built on, on the stand-in runtime. Prints figures; asserts nothing.

    python3 bench/dense_bench.py [--build DIR] [--side N] [--sparse-side M] [--repetitions K]

One run, one open model, medians of K repetitions (default 7), each pair interleaved so that both
see the same machine load:

- a double parameter p(i, j) over two sets of N elements (default 1,000), every cell holding a
  value: p.to_numpy() against p.to_arrow(categorical=True); p.assign(DataArray) against
  p.assign(table) of the same cells as a table with dictionary-encoded index columns;
- a double parameter q(k, l) over two sets of M elements (default 2,000), 1 % of the cells holding
  a value: q.to_numpy() against numpy.full of its shape plus q.to_arrow(categorical=True).

Each line prints the ratio dense / table (1.20 means 20 % more).
"""

from __future__ import annotations

import argparse
import statistics

from layer_bench import timed
from tables_bench import ROOT, setup_paths


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--sparse-side", type=int, default=2000)
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    setup_paths(ROOT / args.build)

    import numpy as np
    import pyarrow as pa

    import ormixpy
    from ormixpy import standin

    side, sparse = args.side, args.sparse_side
    a = [f"a{k:04d}" for k in range(side)]
    b = [f"b{k:04d}" for k in range(side)]
    c = [f"c{k:04d}" for k in range(sparse)]
    d = [f"d{k:04d}" for k in range(sparse)]
    doc = standin.document("Bench", [
        standin.set_("I", a), standin.set_("J", b), standin.index("i", "I"), standin.index("j", "J"),
        standin.set_("K", c), standin.set_("L", d), standin.index("k", "K"), standin.index("l", "L"),
        standin.parameter("p", ["i", "j"]), standin.parameter("q", ["k", "l"]),
    ])
    # The full parameter's cells as a categorical table: codes in set order, the sets as dictionaries.
    codes_i = np.repeat(np.arange(side, dtype=np.int32), side)
    codes_j = np.tile(np.arange(side, dtype=np.int32), side)
    table = pa.table({
        "i": pa.DictionaryArray.from_arrays(pa.array(codes_i), pa.array(a)),
        "j": pa.DictionaryArray.from_arrays(pa.array(codes_j), pa.array(b)),
        "p": pa.array(np.arange(1, side * side + 1, dtype=np.float64)),
    })
    rng = np.random.default_rng(7)
    cells = rng.choice(sparse * sparse, size=sparse * sparse // 100, replace=False)
    sparse_table = pa.table({
        "k": pa.DictionaryArray.from_arrays(pa.array((cells // sparse).astype(np.int32)), pa.array(c)),
        "l": pa.DictionaryArray.from_arrays(pa.array((cells % sparse).astype(np.int32)), pa.array(d)),
        "q": pa.array(rng.random(cells.size) + 1.0),
    })

    with ormixpy.open(standin.dumps(doc)) as model:
        p = model.parameters["p"]
        q = model.parameters["q"]
        p.assign(table)
        q.assign(sparse_table)
        data = p.to_xarray()
        # Warm: handles, caches, the defaults read once.
        p.to_numpy()
        q.to_numpy()
        p.assign(data)

        figures: dict[str, list[float]] = {k: [] for k in
                                           ("numpy", "arrow", "assign_da", "assign_table", "sparse", "full_arrow")}
        for _ in range(args.repetitions):
            figures["arrow"].append(timed(lambda: p.to_arrow(categorical=True)))
            figures["numpy"].append(timed(lambda: p.to_numpy()))
            figures["assign_table"].append(timed(lambda: p.assign(table)))
            figures["assign_da"].append(timed(lambda: p.assign(data)))
            figures["full_arrow"].append(timed(lambda: (np.full((sparse, sparse), 0.0),
                                                        q.to_arrow(categorical=True))))
            figures["sparse"].append(timed(lambda: q.to_numpy()))
        assert p.to_numpy().sum() == table.column("p").to_numpy().sum()

    def line(label: str, dense: str, base: str, base_label: str) -> None:
        dm, bm = statistics.median(figures[dense]), statistics.median(figures[base])
        print(f"{label:<30} {dm * 1e3:8.1f} ms   {base_label:<38} {bm * 1e3:8.1f} ms   ratio {dm / bm:5.2f}")

    print(f"p(i, j): {side:,} x {side:,}, every cell a value; q(k, l): {sparse:,} x {sparse:,}, "
          f"{cells.size:,} values (1 %); median of {args.repetitions}")
    line("p.to_numpy()", "numpy", "arrow", "p.to_arrow(categorical=True)")
    line("p.assign(DataArray)", "assign_da", "assign_table", "p.assign(categorical table)")
    line("q.to_numpy()", "sparse", "full_arrow", "numpy.full + q.to_arrow(categorical)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
