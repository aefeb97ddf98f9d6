"""Benchmark of the table exchange on the stand-in runtime. Prints figures; asserts nothing.

    python3 bench/tables_bench.py [--build DIR] [--side N] [--repetitions K]

The data: a double parameter p(i, j) over two sets of N elements (default 1,000), that is N * N
rows of two string index columns and one double column. One run prints medians of K repetitions
(default 5) on a warm process:

- import rows/s through multi_add_values_dataframe_arrow, with the elements already present and
  with the sets empty under "extend"; the strictness options ("nulls", "duplicates": "error",
  "integers": "exact") against the plain import, run in turns;
- export rows/s through get_values_dataframe_arrow;
- the floors measured in the same run: the stand-in's own time to assign the values in batches of
  1,024 with resolved tuples and to iterate them (bench/standin_floor.cc, target standin_floor),
  and pyarrow's own time to read the three columns once; the import is set against assign + read,
  the export against iterate + read; the floor program runs before and again after the import
  and export lines, and each floor is the faster of its two figures;
- the export's peak Arrow memory against the size of the table it returns (in a fresh process whose
  input data lives outside Arrow's default pool, so that the pool's peak is the export's own);
- the per-row cost of the same data through a Python loop of add_value and through the dictionary
  methods add_values (200,000 entries replacing the same entries) and get_values, and Python's own
  time to build a dictionary of the same shape from lists it holds (a reference for get_values);
- the honest export floor (bench/standin_floor.cc: iterate and fill the table's buffers, sized
  before, with cached name bytes) and the extend floor measured on a fresh model, as the extend
  import is;
- categorical export ("categorical": True) and categorical import (dictionary-encoded index
  columns) against the plain-string figures;
- distinct-name scaling: a one-index import of N new names in random order (N = 10k, 100k, 1M);
- a wide export of 500 one-row identifiers: time and the memory the process keeps afterwards;
- whether another Python thread runs during a long import (ticks of a counting thread);
- the same import and export at twice the side (4,000,000 rows by default);
- the peak resident memory of the process while each line ran (its high-water mark, reset before
  the line).
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import random
import resource
import statistics
import subprocess
import sys
import threading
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


class PeakRss:
    """The most resident memory of the process while a line runs, in bytes (`peak`). Linux keeps
    the process's high-water mark, which can be reset (/proc/self/clear_refs): reset before the
    line, read after it, nothing runs meanwhile. Where that cannot be written, a thread samples
    the resident memory every 2 ms instead (the row loops give up the interpreter lock, so it runs
    meanwhile; reading the memory figures competes with a line that grows its memory fast)."""

    def __init__(self):
        self.peak = 0
        self._stop = threading.Event()
        self._thread = None

    @staticmethod
    def now() -> int:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * resource.getpagesize()

    @staticmethod
    def _reset_high_water() -> bool:
        try:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
            return True
        except OSError:
            return False

    @staticmethod
    def _high_water() -> int:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, self.now())
            time.sleep(0.002)

    def __enter__(self):
        self.peak = self.now()
        if not self._reset_high_water():
            self._thread = threading.Thread(target=self._run, daemon=True)
            self._thread.start()
        return self

    def __exit__(self, *exc):
        if self._thread is not None:
            self._stop.set()
            self._thread.join()
        else:
            self.peak = max(self.peak, self._high_water())
        self.peak = max(self.peak, self.now())


PEAKS: dict[str, int] = {}


def timed(fn, repetitions: int, before=None, line: str | None = None) -> float:
    times = []
    peak = 0
    for _ in range(repetitions):
        if before is not None:
            before()
        with PeakRss() as rss:
            t0 = time.perf_counter()
            result = fn()
            times.append(time.perf_counter() - t0)
            del result  # what a line returns is freed outside its time
        peak = max(peak, rss.peak)
    if line is not None:
        PEAKS[line] = peak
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
    peak = pool.max_memory() - before
    table_bytes = table.get_total_buffer_size()
    del table
    categorical = api.get_values_dataframe_arrow("p", [], {"categorical": True})
    print(json.dumps({"peak_bytes": peak, "table_bytes": table_bytes, "rows": side * side,
                      "categorical_bytes": categorical.get_total_buffer_size()}))


def wide_child(count: int) -> None:
    """Runs in its own process: a multi-export of `count` one-row identifiers over one index; its time
    and how much larger the process stays afterwards."""
    import gc

    from ormixpy import standin

    doc = standin.document("Wide", [standin.set_("S", ["only"]), standin.index("s", "S"),
                                    *[standin.parameter(f"w{k}", ["s"], data={"only": float(k + 1)})
                                      for k in range(count)]])
    api = open_api(doc)
    names = [f"w{k}" for k in range(count)]
    api.get_multi_values_dataframe_arrow(names[:2], [], False)  # warm-up: the module's first use
    gc.collect()
    before = PeakRss.now()
    with PeakRss() as rss:
        t0 = time.perf_counter()
        table = api.get_multi_values_dataframe_arrow(names, [], False)
        seconds = time.perf_counter() - t0
    assert table.num_columns == count + 1 and table.num_rows == 1
    del table
    gc.collect()
    print(json.dumps({"seconds": seconds, "kept_bytes": PeakRss.now() - before, "peak_bytes": rss.peak}))


def distinct_child(n: int) -> None:
    """Runs in its own process: a one-index import of n new names in random order into an empty set."""
    import pyarrow as pa

    from ormixpy import standin

    names = [f"n{k:07d}" for k in range(n)]
    random.Random(n).shuffle(names)
    table = pa.table({"i": names, "v": [float(k + 1) for k in range(n)]})
    doc = standin.document("Distinct", [standin.set_("S", []), standin.index("i", "S"),
                                        standin.parameter("v", ["i"])])
    api = open_api(doc)
    with PeakRss() as rss:
        t0 = time.perf_counter()
        api.add_values_dataframe_arrow("v", table, {"extendType": "extend"})
        seconds = time.perf_counter() - t0
    print(json.dumps({"seconds": seconds, "peak_bytes": rss.peak}))


def child(flag: str, build: str, value: int) -> dict:
    return json.loads(subprocess.run([sys.executable, __file__, "--build", build, flag, str(value)], check=True,
                                     capture_output=True, text=True).stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (default: build)")
    parser.add_argument("--side", type=int, default=1000, help="elements per set (default: 1000)")
    parser.add_argument("--repetitions", type=int, default=5, help="repetitions per figure (default: 5)")
    parser.add_argument("--floor", help="a built standin_floor program (default: build it in the build folder)")
    parser.add_argument("--big", type=int, default=2, help="the large point: side times this (default: 2, 4M rows)")
    parser.add_argument("--distinct", default="10000,100000,1000000",
                        help="distinct-name counts (default: 10k,100k,1M)")
    parser.add_argument("--memory-child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--wide-child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--distinct-child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = (ROOT / args.build).resolve()
    setup_paths(build)
    if args.memory_child:
        memory_child(args.side)
        return
    if args.wide_child:
        wide_child(args.wide_child)
        return
    if args.distinct_child:
        distinct_child(args.distinct_child)
        return

    import ormixpy_cpp

    side, reps = args.side, args.repetitions
    rows = side * side
    print(f"table benchmark: p(i, j) over 2 x {side} elements = {rows:,} rows, medians of {reps} runs")

    floor = standin_floor(build, args.floor, side, reps)
    table = bench_table(side)
    read = pyarrow_read_seconds(table, reps)

    import pyarrow as pa

    api = open_api(model(side))
    api.multi_add_values_dataframe_arrow(table, {})  # warm-up
    imported = timed(lambda: api.multi_add_values_dataframe_arrow(table, {}), reps, line="import")
    # The strictness options against the plain import, run in turns so that both see the same load.
    strict_options = {"nulls": "error", "duplicates": "error", "integers": "exact"}
    plain_times, strict_times = [], []
    for _ in range(reps):
        plain_times.append(timed(lambda: api.multi_add_values_dataframe_arrow(table, {}), 1))
        strict_times.append(timed(lambda: api.multi_add_values_dataframe_arrow(table, strict_options), 1))
    strict_ratio = statistics.median(strict_times) / statistics.median(plain_times)
    exported = timed(lambda: api.get_values_dataframe_arrow("p", []), reps, line="export")
    check = api.get_values_dataframe_arrow("p", [])
    assert check.num_rows == rows and check.column("p").equals(table.column("p")), "export does not match"
    del check
    cat_exported = timed(lambda: api.get_values_dataframe_arrow("p", [], {"categorical": True}), reps,
                         line="export categorical")
    cat_table = pa.table({"i": table["i"].dictionary_encode(), "j": table["j"].dictionary_encode(), "p": table["p"]})
    try:
        api.multi_add_values_dataframe_arrow(cat_table, {})
        cat_imported = timed(lambda: api.multi_add_values_dataframe_arrow(cat_table, {}), reps,
                             line="import categorical")
    except Exception as e:  # noqa: BLE001 - printed as a figure
        cat_imported = None
        cat_error = str(e).splitlines()[0][:80]

    # Another thread counts while an import runs: with the interpreter lock given up in the row
    # loop, it keeps counting (against its rate while nothing else runs).
    stop = threading.Event()
    ticks = [0]

    def count():
        while not stop.is_set():
            ticks[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(0.2)
    t0, k0 = time.perf_counter(), ticks[0]
    time.sleep(0.3)
    idle_rate = (ticks[0] - k0) / (time.perf_counter() - t0)
    t0, k0 = time.perf_counter(), ticks[0]
    api.multi_add_values_dataframe_arrow(table, {})
    busy_rate = (ticks[0] - k0) / (time.perf_counter() - t0)
    stop.set()
    counter.join()

    # Empty sets: each repetition opens a fresh model, so that every element is new. Opening a
    # project closes the one before, so the API object of that one goes first.
    api = None  # released (rebound, not deleted: the lambdas above name it)
    holder = {}

    def fresh():
        holder.clear()
        holder["api"] = open_api(model(side, with_elements=False))

    extended = timed(lambda: holder["api"].multi_add_values_dataframe_arrow(table, {"extendType": "extend"}), reps,
                     before=fresh, line="import extend")
    holder.clear()
    # The floors again, after the lines set against them: a shared machine's speed drifts over a
    # run, so each floor is the faster of its two measurements (which can only raise the ratios).
    again = standin_floor(build, args.floor, side, reps)
    floor = {k: min(v, again[k]) if k.endswith("_seconds") else v for k, v in floor.items()}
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
    # The first call also empties the million values the import left; the timed ones replace the
    # dictionary's own entries, so the figure is the cost per entry of the dictionary.
    api.add_values("p", data, {})
    add_values_seconds = timed(lambda: api.add_values("p", data, {}), reps, line="add_values")
    data = None  # released (rebound, not deleted: the lambda above names it)
    api.multi_add_values_dataframe_arrow(table, {})
    get_values_seconds = timed(lambda: api.get_values("p"), reps, line="get_values")
    # What Python itself takes to build a dictionary of the same shape (a new tuple key per entry)
    # from lists it already holds: a reference for get_values, which also makes every float.
    column_i = table.column("i").to_pylist()
    column_j = table.column("j").to_pylist()
    python_dict_seconds = timed(lambda: {(a, b): v for a, b, v in zip(column_i, column_j, values)}, reps)
    api = table = column_i = column_j = None  # released (rebound: the lambdas above name them)

    wide = child("--wide-child", args.build, 500)
    distinct = {n: child("--distinct-child", args.build, n) for n in (int(x) for x in args.distinct.split(",") if x)}

    # The large point: side * big on each set.
    big_side = side * args.big
    big_rows = big_side * big_side
    big_floor = standin_floor(build, args.floor, big_side, 1)
    big_table = bench_table(big_side)
    big_api = open_api(model(big_side))
    big_imported = timed(lambda: big_api.multi_add_values_dataframe_arrow(big_table, {}), 1, line="import big")
    big_exported = timed(lambda: big_api.get_values_dataframe_arrow("p", []), 1, line="export big")
    big_api = big_table = None  # released (rebound: the lambdas above name them)

    import_floor = floor["assign_seconds"] + read
    extend_floor = floor["extend_floor_seconds"] + read
    old_export_floor = floor["iterate_seconds"] + read
    export_floor = floor["export_floor_seconds"]

    def rate(seconds: float, n: int = rows) -> str:
        return f"{n / seconds / 1e6:6.2f} M rows/s ({seconds * 1e3:8.1f} ms)"

    def peak(line: str) -> str:
        return f"   peak RSS {PEAKS[line] / 2**20:7.0f} MiB" if line in PEAKS else ""

    print(f"import, elements present      {rate(imported)}   {imported / import_floor:5.2f} x floor{peak('import')}")
    print(f"import, strict options        {rate(statistics.median(strict_times))}   {strict_ratio:5.2f} x plain "
          f"(nulls, duplicates: error; integers: exact; in turns with the plain import)")
    print(f"import, empty sets (extend)   {rate(extended)}   {extended / extend_floor:5.2f} x floor"
          f"{peak('import extend')}")
    if cat_imported is None:
        print(f"import, categorical columns   not supported ({cat_error})")
    else:
        print(f"import, categorical columns   {rate(cat_imported)}   {cat_imported / import_floor:5.2f} x floor   "
              f"{cat_imported / imported:5.2f} x plain{peak('import categorical')}")
    print(f"export                        {rate(exported)}   {exported / export_floor:5.2f} x floor{peak('export')}")
    print(f"export, categorical           {rate(cat_exported)}   {cat_exported / export_floor:5.2f} x floor   "
          f"{cat_exported / exported:5.2f} x plain{peak('export categorical')}")
    print(f"floor: stand-in assign        {rate(floor['assign_seconds'])}")
    print(f"floor: stand-in extend (fresh){rate(floor['extend_floor_seconds'])}")
    print(f"floor: stand-in iterate       {rate(floor['iterate_seconds'])}")
    print(f"floor: export (iterate+fill)  {rate(export_floor)}   "
          f"(iterate + pyarrow read: {old_export_floor * 1e3:.1f} ms)")
    print(f"floor: pyarrow reads 3 cols   {rate(read)}")
    print(f"export peak Arrow memory      {memory['peak_bytes'] / 2**20:8.1f} MiB for a table of "
          f"{memory['table_bytes'] / 2**20:.1f} MiB ({memory['peak_bytes'] / memory['table_bytes']:.2f} x)")
    print(f"categorical table size        {memory['categorical_bytes'] / 2**20:8.1f} MiB "
          f"({memory['categorical_bytes'] / memory['table_bytes']:.2f} x the plain table)")
    print(f"per row: add_value loop       {add_value_seconds / loop_rows * 1e9:10.0f} ns ({loop_rows:,} rows)")
    print(f"per row: add_values dict      {add_values_seconds / dict_rows * 1e9:10.0f} ns ({dict_rows:,} rows)"
          f"{peak('add_values')}")
    print(f"per row: get_values dict      {get_values_seconds / rows * 1e9:10.0f} ns ({rows:,} rows)"
          f"{peak('get_values')}")
    print(f"per row: Python builds a dict {python_dict_seconds / rows * 1e9:10.0f} ns (same shape from ready lists;"
          f" get_values {get_values_seconds / python_dict_seconds:.2f} x)")
    print(f"per row: import / export      {imported / rows * 1e9:10.0f} ns / {exported / rows * 1e9:.0f} ns")
    for n, d in distinct.items():
        print(f"distinct names, N = {n:>9,}   {d['seconds'] / n * 1e6:8.2f} us per row ({d['seconds']:.2f} s)"
              f"   peak RSS {d['peak_bytes'] / 2**20:7.0f} MiB")
    if len(distinct) > 1:
        per_row = [d["seconds"] / n for n, d in distinct.items()]
        print(f"distinct names, largest/smallest per row {per_row[-1] / per_row[0]:5.2f} x")
    print(f"wide export, 500 identifiers  {wide['seconds'] * 1e3:8.1f} ms, kept afterwards "
          f"{wide['kept_bytes'] / 2**20:6.1f} MiB, peak RSS {wide['peak_bytes'] / 2**20:.0f} MiB")
    print(f"other thread during import    {busy_rate / idle_rate * 100:5.0f} % of its idle counting rate")
    print(f"{big_rows:,} rows: import     {rate(big_imported, big_rows)}   "
          f"{big_imported / big_floor['assign_seconds']:5.2f} x assign floor{peak('import big')}")
    print(f"{big_rows:,} rows: export     {rate(big_exported, big_rows)}   "
          f"{big_exported / big_floor['export_floor_seconds']:5.2f} x floor{peak('export big')}")


if __name__ == "__main__":
    main()
