"""Ctrl-C during long bulk calls (imports, exports, get_values) on a stand-in model large enough that
each call lasts: a SIGINT comes while the call is in progress.

Reads answer with KeyboardInterrupt and change nothing; a write either stops while it reads its data
(nothing changed) or finishes every identifier it began and then raises: an identifier is never
left half written.

The SIGINT comes from another process, as a terminal's Ctrl-C does: a Python timer thread cannot
raise it while a call that holds the interpreter lock (get_values, to_dict) runs. The model of a
million tuples takes seconds to fill, so the tests share one (its values are read at the start of
each test and checked at its end); it is closed and its handles counted when the module ends.
"""

import gc
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pyarrow as pa
import pytest

import ormixpy
from ormixpy import standin

# p(i, j) and q(i, j) over SIDE x SIDE tuples: long enough to be in progress when the signal comes.
SIDE = 1000


def big_doc():
    names = [f"e{k:04d}" for k in range(SIDE)]
    return standin.document("Big", [
        standin.set_("I", names), standin.set_("J", names), standin.index("i", "I"), standin.index("j", "J"),
        standin.parameter("p", ["i", "j"]), standin.parameter("q", ["i", "j"]),
    ])


def full_table(offset: float) -> pa.Table:
    names = np.array([f"e{k:04d}" for k in range(SIDE)], dtype=object)
    values = np.arange(SIDE * SIDE, dtype=np.float64) + offset
    return pa.table({"i": pa.array(np.repeat(names, SIDE), pa.string()), "j": pa.array(np.tile(names, SIDE), pa.string()),
                     "p": values, "q": values + 0.5})


@pytest.fixture(scope="module")
def model(standin_probe):
    opened = ormixpy.open(standin.dumps(big_doc()))
    opened.assign(full_table(1.0))  # no value 0, the default, which the model would not hold
    yield opened
    opened.close()
    gc.collect()
    assert standin_probe.live_handles() == 0 and standin_probe.live_handles(5) == 0


def timed(call) -> float:
    begun = time.monotonic()
    call()
    return time.monotonic() - begun


SENDER = """
import os, signal, sys, time
print("ready", flush=True)
sys.stdin.readline()
time.sleep(float(sys.argv[1]))
os.kill(int(sys.argv[2]), signal.SIGINT)
"""


def interrupted(call, after: float) -> None:
    """Runs ``call`` with a SIGINT sent to this process ``after`` seconds in; the call must raise
    KeyboardInterrupt (Python raises it as soon as a call that finished its work returns, before
    the next statement). The sender is started first and waits for a line, so that its own start
    does not count."""
    returned = False
    with subprocess.Popen([sys.executable, "-c", SENDER, str(after), str(os.getpid())],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as sender:
        assert sender.stdout is not None and sender.stdin is not None
        assert sender.stdout.readline() == "ready\n"
        with pytest.raises(KeyboardInterrupt):
            sender.stdin.write("go\n")
            sender.stdin.flush()
            call()
            returned = True
            time.sleep(10)  # the call ended before the signal came: it comes here
    # The interrupt's traceback holds the call's data in a reference cycle: freed now, not by a
    # collection that a later test would pay for in the middle of its own timing.
    gc.collect()
    assert not returned, "the call ended before the signal came: make the identifier larger"


# When the signal comes, as a share of the time the call takes without one (the faster of two
# runs): early in it, and later.
SHARES = [0.1, 0.4]


def versions(model) -> tuple[int, int]:
    return model.api.data_version("p"), model.api.data_version("q")


READS = {
    "to_dict": lambda m: m.parameter("p").to_dict(),
    "get_values": lambda m: m.api.get_values("p"),
    "to_arrow": lambda m: m.parameter("p").to_arrow(),
    "model.to_arrow": lambda m: m.to_arrow(["p", "q"]),
    "get_values_dataframe_arrow": lambda m: m.api.get_values_dataframe_arrow("p", [], {}),
}


@pytest.mark.parametrize("share", SHARES)
@pytest.mark.parametrize("read", list(READS))
def test_a_read_answers_ctrl_c_and_changes_nothing(model, read, share):
    before = versions(model)
    took = min(timed(lambda: READS[read](model)), timed(lambda: READS[read](model)))
    interrupted(lambda: READS[read](model), share * took)
    assert versions(model) == before
    # The model works on: a read after the interrupted one is whole.
    assert model.parameter("p").to_arrow().num_rows == SIDE * SIDE


WRITES = {
    "Parameter.assign": lambda m, t: m.parameter("p").assign(t.select(["i", "j", "p"])),
    "Model.assign": lambda m, t: m.assign(t),
    "add_values_dataframe_arrow": lambda m, t: m.api.add_values_dataframe_arrow("p", t.select(["i", "j", "p"]),
                                                                                {"update": False}),
    "multi_add_values_dataframe_arrow": lambda m, t: m.api.multi_add_values_dataframe_arrow(t, {}),
}


@pytest.mark.parametrize("share", SHARES)
@pytest.mark.parametrize("write", list(WRITES))
def test_a_write_stops_before_it_writes_or_finishes_every_identifier(model, write, share):
    took = timed(lambda: WRITES[write](model, full_table(2.0)))
    old = model.to_arrow(["p", "q"])
    new = full_table(3.0)
    interrupted(lambda: WRITES[write](model, new), share * took)
    now = model.to_arrow(["p", "q"])
    states = []
    for name in ("p", "q"):
        column = now.column(name)
        if column.equals(old.column(name)):
            states.append("old")
        elif column.equals(new.column(name)):
            states.append("new")
        else:
            pytest.fail(f"{name} is half written after Ctrl-C in {write}")
    # One import writes all its identifiers in one pass: both old or both new.
    if write in ("Model.assign", "multi_add_values_dataframe_arrow"):
        assert states[0] == states[1]


def test_a_dict_import_answers_ctrl_c_while_it_reads_the_dict(model):
    data = {(f"e{a:04d}", f"e{b:04d}"): float(a + b) for a in range(SIDE) for b in range(SIDE)}
    took = timed(lambda: model.api.add_values("p", data, {}))
    before = versions(model)
    # Early in the call: while the dictionary is converted, or while the import reads its table.
    interrupted(lambda: model.api.add_values("p", data, {}), 0.1 * took)
    assert versions(model) == before


# Where the SIGINT comes, with the operation that stops and the dictionary's size: at the first of
# 65,536 keys, so that the conversion stops at its check after the last key; at the last of three
# keys, after the conversion's last check, so that the import stops before it reads its table.
LATE_AT = {"first key": ("copyDictToDataFrame", 0, 65536), "last key": ("copyDataframeToOrmix", 2, 3)}


@pytest.mark.parametrize("at", list(LATE_AT))
def test_ctrl_c_that_comes_while_the_dict_is_converted_stops_the_import(model, at):
    """The SIGINT comes while the module converts the dictionary, before the import proper begins;
    it still stops the call before anything is written. The Python handler raises nothing, so the
    module says what stopped it."""
    seen = []

    class Late:
        def __float__(self) -> float:
            time.sleep(0.2)  # the module's thread has its SIGINT handler back in front meanwhile
            signal.raise_signal(signal.SIGINT)
            return 3.0

    operation, position, size = LATE_AT[at]
    keys = [(f"e{k // SIDE:04d}", f"e{k % SIDE:04d}") for k in range(size)]
    data = {key: 2.0 for key in keys}
    data[keys[position]] = Late()
    before = versions(model)
    previous = signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
    try:
        with pytest.raises(ormixpy.OrmixPyException, match=rf"^\[{operation}\] Interrupted by SIGINT \(Ctrl-C\)"):
            model.api.add_values("p", data, {"update": True})
    finally:
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]
    assert versions(model) == before
