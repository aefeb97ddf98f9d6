"""Benchmark of the table exchange on the stand-in runtime. Prints figures; asserts nothing.

    python3 bench/tables_bench.py [--build DIR] [--side N] [--repetitions K]

The data: a double parameter p(i, j) over two sets of N elements (default 1,000), that is N * N
rows of two string index columns and one double column. One run prints medians of K repetitions
(default 5) on a warm process:

- import rows/s through multi_add_values_dataframe_arrow, with the elements already present and
  with the sets empty under "extend";
- export rows/s through get_values_dataframe_arrow;
- the floors measured in the same run: the stand-in's own time to assign the values in batches of
  1,024 with resolved tuples and to iterate them (bench/standin_floor.cc, target standin_floor),
  and pyarrow's own time to read the three columns once; the import is set against assign + read,
  the export against iterate + read;
- the export's peak Arrow memory against the size of the table it returns (in a fresh process whose
  input data lives outside Arrow's default pool, so that the pool's peak is the export's own);
- the per-row cost of the same data through a Python loop of add_value and through the dictionary
  methods add_values and get_values.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def setup_paths(build: pathlib.Path) -> None:
    os.environ.setdefault("ORMIX_STANDIN_DIR", str(build / "standin"))
    for p in (ROOT / "python", build / "python"):
        if str(p) not in sys.path:
            sys.path.insert(0, str(p))


def model(side: int, with_elements: bool = True) -> dict:
    from ormixpy import standin

    return standin.document("Bench", [
        standin.set_("I", element_names("a", side) if with_elements else []),
        standin.set_("J", element_names("b", side) if with_elements else []),
        standin.index("i", "I"),
        standin.index("j", "J"),
        standin.parameter("p", ["i", "j"]),
    ])


def element_names(prefix: str, side: int) -> list[str]:
    return [f"{prefix}{k:04d}" for k in range(side)]


def open_api(doc: dict):
    import ormixpy_cpp
    from ormixpy import standin

    api = ormixpy_cpp.OrmixAPI(standin.library_dir(), standin.dumps(doc), False)
    api.walk_model(0, "ExposedIdentifiers")
    return api


def bench_table(side: int, pool=None):
    import numpy as np
    import pyarrow as pa

    i = np.repeat(np.array(element_names("a", side), dtype=object), side)
    j = np.tile(np.array(element_names("b", side), dtype=object), side)
    p = 1.0 + np.arange(side * side, dtype=np.float64) * 0.5
    return pa.table({
        "i": pa.array(i, type=pa.string(), memory_pool=pool),
        "j": pa.array(j, type=pa.string(), memory_pool=pool),
        "p": pa.array(p, memory_pool=pool),
    })


def timed(fn, repetitions: int, before=None) -> float:
    times = []
    for _ in range(repetitions):
        if before is not None:
            before()
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def standin_floor(build: pathlib.Path, program: str | None, side: int, repetitions: int) -> dict:
    if program is None:
        subprocess.run(["cmake", "--build", str(build), "--target", "standin_floor"], check=True,
                       stdout=subprocess.DEVNULL)
        program = str(build / "bench" / "standin_floor")
    result = subprocess.run([program, os.environ["ORMIX_STANDIN_DIR"], str(side), str(repetitions)], check=True,
                            capture_output=True, text=True)
    return json.loads(result.stdout)


def pyarrow_read_seconds(table, repetitions: int) -> float:
    import pyarrow.compute as pc

    def read():
        pc.sum(pc.binary_length(table["i"]))
        pc.sum(pc.binary_length(table["j"]))
        pc.sum(table["p"])

    read()
    return timed(read, repetitions)


def memory_child(side: int) -> None:
    """Runs in its own process: the export's peak in Arrow's default pool and the table's size."""
    import pyarrow as pa

    api = open_api(model(side))
    api.multi_add_values_dataframe_arrow(bench_table(side, pa.system_memory_pool()), {})
    pool = pa.default_memory_pool()
    before = pool.bytes_allocated()
    table = api.get_values_dataframe_arrow("p", [])
    print(json.dumps({"peak_bytes": pool.max_memory() - before, "table_bytes": table.get_total_buffer_size(),
                      "rows": table.num_rows}))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--side", type=int, default=1000, help="elements per set (default: 1000)")
    parser.add_argument("--repetitions", type=int, default=5, help="repetitions per figure (default: 5)")
    parser.add_argument("--floor", help="a built standin_floor program (default: build it in the build folder)")
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = (ROOT / args.build).resolve()
    setup_paths(build)
    if args.memory_child:
        memory_child(args.side)
        return

    import ormixpy_cpp

    side, reps = args.side, args.repetitions
    rows = side * side
    print(f"table benchmark: p(i, j) over 2 x {side} elements = {rows:,} rows, medians of {reps} runs")

    floor = standin_floor(build, args.floor, side, reps)
    table = bench_table(side)
    read = pyarrow_read_seconds(table, reps)

    api = open_api(model(side))
    api.multi_add_values_dataframe_arrow(table, {})  # warm-up
    imported = timed(lambda: api.multi_add_values_dataframe_arrow(table, {}), reps)
    exported = timed(lambda: api.get_values_dataframe_arrow("p", []), reps)
    check = api.get_values_dataframe_arrow("p", [])
    assert check.num_rows == rows and check.column("p").equals(table.column("p")), "export does not match"

    # Empty sets: each repetition opens a fresh model, so that every element is new. Opening a
    # project closes the one before, so the API object of that one goes first.
    del api
    holder = {}

    def fresh():
        holder.clear()
        holder["api"] = open_api(model(side, with_elements=False))

    extended = timed(lambda: holder["api"].multi_add_values_dataframe_arrow(table, {"extendType": "extend"}), reps,
                     before=fresh)
    holder.clear()
    api = open_api(model(side))
    api.multi_add_values_dataframe_arrow(table, {})

    memory = json.loads(subprocess.run([sys.executable, __file__, "--build", args.build, "--side", str(side),
                                        "--memory-child"], check=True, capture_output=True, text=True).stdout)

    # Per-row costs of the Python-level paths, on a part of the data.
    loop_rows = min(rows, 20000)
    values = table.column("p").to_pylist()

    def add_value_loop():
        for r in range(loop_rows):
            api.add_value("p", ormixpy_cpp.int_vector([r // side + 1, r % side + 1]), values[r], {"update": True})

    add_value_seconds = timed(add_value_loop, 1)
    dict_rows = min(rows, 200000)
    names_i = element_names("a", side)
    names_j = element_names("b", side)
    data = {(names_i[r // side], names_j[r % side]): values[r] for r in range(dict_rows)}
    add_values_seconds = timed(lambda: api.add_values("p", data, {}), max(1, reps // 2))
    api.multi_add_values_dataframe_arrow(table, {})
    get_values_seconds = timed(lambda: api.get_values("p"), max(1, reps // 2))

    import_floor = floor["assign_seconds"] + read
    export_floor = floor["iterate_seconds"] + read

    def rate(seconds: float) -> str:
        return f"{rows / seconds / 1e6:6.2f} M rows/s ({seconds * 1e3:8.1f} ms)"

    print(f"import, elements present      {rate(imported)}   {imported / import_floor:5.2f} x floor")
    print(f"import, empty sets (extend)   {rate(extended)}   {extended / import_floor:5.2f} x floor")
    print(f"export                        {rate(exported)}   {exported / export_floor:5.2f} x floor")
    print(f"floor: stand-in assign        {rate(floor['assign_seconds'])}")
    print(f"floor: stand-in iterate       {rate(floor['iterate_seconds'])}")
    print(f"floor: pyarrow reads 3 cols   {rate(read)}")
    print(f"export peak Arrow memory      {memory['peak_bytes'] / 2**20:8.1f} MiB for a table of "
          f"{memory['table_bytes'] / 2**20:.1f} MiB ({memory['peak_bytes'] / memory['table_bytes']:.2f} x)")
    print(f"per row: add_value loop       {add_value_seconds / loop_rows * 1e9:10.0f} ns ({loop_rows:,} rows)")
    print(f"per row: add_values dict      {add_values_seconds / dict_rows * 1e9:10.0f} ns ({dict_rows:,} rows)")
    print(f"per row: get_values dict      {get_values_seconds / rows * 1e9:10.0f} ns ({rows:,} rows)")
    print(f"per row: import / export      {imported / rows * 1e9:10.0f} ns / {exported / rows * 1e9:.0f} ns")


if __name__ == "__main__":
    main()
