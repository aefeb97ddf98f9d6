"""Repeated calls leave nothing behind: the stand-in's live handles, Arrow's allocations, the
interpreter's objects and the process's resident memory stay flat while import, export,
dictionary, single-value, set and procedure calls run many times over."""

import gc
import os
import tracemalloc

import pyarrow as pa
import pytest

import ormixpy_cpp
from ormixpy import standin

CITIES = [f"City{k}" for k in range(200)]

MODEL = standin.document("Leaks", [
    standin.set_("Cities", CITIES),
    standin.index("i", "Cities"),
    standin.index("j", "Cities"),
    standin.parameter("p", ["i"]),
    standin.parameter("cnt", ["i"], storage="integer"),
    standin.string_parameter("lbl", ["i"]),
    standin.element_parameter("hub", ["i"], "Cities"),
    standin.parameter("d", ["i", "j"]),
    standin.parameter("total"),
    standin.procedure("Scale", [standin.argument("factor", "double")], [{"scale": "p", "by": "factor"}], result=1),
    standin.procedure("Fails", body=[{"fail": 110, "message": "refused on purpose"}]),
])

TABLE = pa.table({
    "i": CITIES,
    "p": [float(k) + 1 for k in range(len(CITIES))],
    "cnt": list(range(len(CITIES))),
    "lbl": [f"label {k}" for k in range(len(CITIES))],
    "hub": list(reversed(CITIES)),
})
PAIRS = pa.table({
    "i": [a for a in CITIES[:40] for _ in CITIES[:40]],
    "j": [b for _ in CITIES[:40] for b in CITIES[:40]],
    "d": [float(k) + 1 for k in range(40 * 40)],  # no default (0) value, so every row is stored
})


def one_round(api):
    """Every kind of call, successful and failing, once."""
    api.multi_add_values_dataframe_arrow(TABLE, {})
    api.add_values_dataframe_arrow("d", PAIRS, {"update": True})
    exported = api.get_multi_values_dataframe_arrow(["p", "cnt", "lbl", "hub"], [], False)
    assert exported.num_rows == len(CITIES)
    assert api.get_values_dataframe_arrow("d", []).num_rows == 40 * 40
    values = api.get_values("p")
    api.add_values("p", values, {})
    api.add_values("lbl", api.get_values("lbl"), {})
    api.add_value("total", ormixpy_cpp.int_vector(), 3.0, {})
    assert api.get_value("hub", ormixpy_cpp.int_vector([1])) == CITIES[-1]
    api.add_set_values("Cities", CITIES)
    assert len(api.get_set_values("Cities")) == len(CITIES)
    assert api.run_procedure("Scale", factor=1.0) == 1
    for call in (lambda: api.run_procedure("Fails"),
                 lambda: api.get_value("Unknown", ormixpy_cpp.int_vector([1])),
                 lambda: api.multi_add_values_dataframe_arrow(pa.table({"i": ["Rome"], "p": [1.0]}),
                                                             {"extendType": "error"}),
                 lambda: api.get_values("Unknown")):
        with pytest.raises((ormixpy_cpp.OrmixException, ormixpy_cpp.OrmixPyException)):
            call()


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_address_sanitizer():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def test_repeated_calls_keep_memory_and_handles_flat(open_api, probe):
    api = open_api(MODEL)
    for _ in range(20):  # warm-up: caches, pools and the registry fill once
        one_round(api)
    gc.collect()
    live, arrow_bytes, objects = probe.live_handles(), pa.total_allocated_bytes(), len(gc.get_objects())
    rss = resident_bytes()
    tracemalloc.start()
    try:
        traced = tracemalloc.get_traced_memory()[0]
        for _ in range(150):
            one_round(api)
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - traced
    finally:
        tracemalloc.stop()
    rss_growth = resident_bytes() - rss

    assert probe.live_handles() == live
    assert pa.total_allocated_bytes() == arrow_bytes
    # A few objects of the test's own (frames, the last exception) may come and go.
    assert len(gc.get_objects()) - objects < 100
    # 150 rounds move about 100,000 values; a leak of one small object per call or per value
    # would grow the interpreter's traced memory by far more than this.
    assert traced_growth < 256 * 1024, f"Python memory grew by {traced_growth} bytes"
    if not under_address_sanitizer():  # its quarantine holds freed memory back on purpose
        assert rss_growth < 16 * 1024 * 1024, f"resident memory grew by {rss_growth} bytes"


def test_opening_and_releasing_api_objects_keeps_memory_and_handles_flat(standin_dir, probe):
    text = standin.dumps(MODEL)

    def cycle():
        api = ormixpy_cpp.OrmixAPI(str(standin_dir), text, False)
        api.walk_model(0, "ExposedIdentifiers")
        api.get_identifier_info("p", True)
        api.create_procedure("Scale")
        with pytest.raises(ormixpy_cpp.OrmixException):
            ormixpy_cpp.OrmixAPI(str(standin_dir), '{"name": "Broken", "children": [', False)
        del api
        gc.collect()

    for _ in range(10):
        cycle()
    rss = resident_bytes()
    tracemalloc.start()
    try:
        traced = tracemalloc.get_traced_memory()[0]
        for _ in range(100):
            cycle()
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - traced
    finally:
        tracemalloc.stop()
    rss_growth = resident_bytes() - rss

    assert probe.live_handles() == 0
    assert traced_growth < 128 * 1024, f"Python memory grew by {traced_growth} bytes"
    if not under_address_sanitizer():
        assert rss_growth < 8 * 1024 * 1024, f"resident memory grew by {rss_growth} bytes"
