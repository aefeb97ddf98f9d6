"""Threads: the row loops of imports and exports give up the interpreter lock, calls on one API
object serialise on the object's own lock, and several objects (and a procedure run) go on side by
side without losing or mixing data."""

import threading
import time

import pyarrow as pa
import pytest

import ormixpy_cpp
from ormixpy import standin

SIDE = 300  # 90,000 rows per table: long enough for other threads to run during a call


def names(prefix):
    return [f"{prefix}{k:04d}" for k in range(SIDE)]


def model():
    return standin.document("Threads", [
        standin.set_("I", names("a")),
        standin.set_("J", names("b")),
        standin.index("i", "I"),
        standin.index("j", "J"),
        standin.parameter("p", ["i", "j"]),
        standin.parameter("q", ["i", "j"]),
        standin.parameter("factor", []),
        standin.procedure("Wait", body=[{"sleep": 1500}]),
        standin.procedure("GivesUp", body=[{"sleep": 30}, {"fail": 110, "message": "GivesUp gave up"}]),
    ])


def table(column, offset):
    i = [n for n in names("a") for _ in range(SIDE)]
    j = names("b") * SIDE
    return pa.table({"i": i, "j": j, column: [float(k + offset) for k in range(SIDE * SIDE)]})


def run_threads(*targets):
    """Runs each callable on a thread of its own; re-raises the first failure."""
    errors = []

    def guarded(fn):
        try:
            fn()
        except BaseException as e:  # noqa: BLE001 - handed to the test thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "a thread hangs"
    if errors:
        raise errors[0]


def test_another_python_thread_runs_during_an_import_and_an_export(open_api):
    api = open_api(model())
    data = table("p", 1)
    stop = threading.Event()
    ticks = []

    def count():
        while not stop.is_set():
            ticks.append(1)

    counter = threading.Thread(target=count)
    counter.start()
    # A call that held the interpreter lock would never let the counter tick; one that releases it
    # may still end before a loaded machine schedules the counter, so each call gets a few tries.
    during_import = during_export = 0
    try:
        for _ in range(5):
            before = len(ticks)
            api.add_values_dataframe_arrow("p", data, {})
            during_import += len(ticks) - before
            if during_import:
                break
        for _ in range(5):
            before = len(ticks)
            exported = api.get_values_dataframe_arrow("p", [])
            during_export += len(ticks) - before
            if during_export:
                break
    finally:
        stop.set()
        counter.join()
    assert exported.column("p").equals(data.column("p"))
    assert during_import > 0 and during_export > 0


def test_two_threads_on_one_object_take_turns(open_api):
    api = open_api(model())
    p_data, q_data = table("p", 1), table("q", 1000000)
    exports = []

    def write(name, data):
        def go():
            for _ in range(3):
                api.add_values_dataframe_arrow(name, data, {})
                exports.append((name, api.get_values_dataframe_arrow(name, [])))
        return go

    run_threads(write("p", p_data), write("q", q_data))
    # Each export saw a whole import, never a part of one or the other identifier's values.
    assert len(exports) == 6
    for name, exported in exports:
        expected = p_data if name == "p" else q_data
        assert exported.num_rows == SIDE * SIDE
        assert exported.column(name).equals(expected.column(name))
    both = api.get_multi_values_dataframe_arrow(["p", "q"], [], False)
    assert both.column("p").equals(p_data.column("p")) and both.column("q").equals(q_data.column("q"))


def test_threads_on_several_objects_of_one_project(open_api):
    owner = open_api(model())
    guest = ormixpy_cpp.OrmixAPI("", "", False)
    try:
        guest.walk_model(0, "ExposedIdentifiers")
        p_data, q_data = table("p", 1), table("q", 7)
        got = {}

        def on(api, name, data):
            def go():
                for _ in range(2):
                    api.add_values_dataframe_arrow(name, data, {})
                    got[name] = api.get_values_dataframe_arrow(name, [], {"categorical": True})
            return go

        run_threads(on(owner, "p", p_data), on(guest, "q", q_data))
        for name, data in (("p", p_data), ("q", q_data)):
            decoded = got[name].cast(pa.schema([("i", pa.string()), ("j", pa.string()), (name, pa.float64())]))
            assert decoded.equals(data)
        assert owner.get_values_dataframe_arrow("q", []).column("q").equals(q_data.column("q"))
    finally:
        guest.clear_identifier_info_map()
        del guest


def test_a_procedure_runs_while_other_objects_work_and_its_own_object_waits(open_api):
    owner = open_api(model())
    guest = ormixpy_cpp.OrmixAPI("", "", False)
    try:
        guest.walk_model(0, "ExposedIdentifiers")
        data = table("p", 3)
        events = []
        started = threading.Event()

        def procedure():
            started.set()
            events.append("run starts")
            owner.run_procedure("Wait")
            events.append("run ends")

        def other_object():
            started.wait()
            guest.add_values_dataframe_arrow("p", data, {})
            events.append("guest done")

        def same_object():
            started.wait()
            while "run starts" not in events:
                time.sleep(0.01)
            time.sleep(0.2)  # the run has taken the owner's lock by now
            owner.add_value("factor", ormixpy_cpp.int_vector([]), 2.0, {})
            events.append("owner call done")

        run_threads(procedure, other_object, same_object)
        # The guest's import went on during the run; the owner's call waited for it to end.
        assert events.index("guest done") < events.index("run ends")
        assert events.index("owner call done") > events.index("run ends")
        assert owner.get_values_dataframe_arrow("p", []).column("p").equals(data.column("p"))
        assert owner.get_values("factor") == {(): 2.0}
    finally:
        guest.clear_identifier_info_map()
        guest = None  # released (rebound, not deleted: a thread function above names it)


@pytest.mark.parametrize("threads", [4])
def test_many_threads_export_one_identifier_alike(open_api, threads):
    api = open_api(model())
    data = table("p", 5)
    api.add_values_dataframe_arrow("p", data, {})
    results = []
    run_threads(*[lambda k=k: results.append(api.get_values_dataframe_arrow("p", [], {"categorical": k % 2 == 0}))
                  for k in range(threads)])
    assert len(results) == threads
    for r in results:
        assert r.column("p").equals(data.column("p"))


ATTEMPTS = 20


def keep_calling(api, stop):
    """Successful host calls, one after the other, until `stop` is set: each clears the host's last
    error."""
    def go():
        while not stop.is_set():
            api.add_value("factor", ormixpy_cpp.int_vector([]), 2.0, {})
    return go


def test_a_refused_import_raises_although_another_object_keeps_calling(open_api, probe):
    owner = open_api(model())
    guest = ormixpy_cpp.OrmixAPI("", "", False)
    try:
        guest.walk_model(0, "ExposedIdentifiers")
        data = table("p", 1)
        stop = threading.Event()
        outcomes = []

        def refused_imports():
            try:
                for attempt in range(ATTEMPTS):
                    probe.fail("OrmixValueAssignMulti", 106, f"value not valid in attempt {attempt}", nth=2)
                    try:
                        owner.add_values_dataframe_arrow("p", data, {})
                        outcomes.append("no error")
                    except ormixpy_cpp.OrmixPyException as e:
                        outcomes.append(str(e))
            finally:
                stop.set()

        run_threads(keep_calling(guest, stop), refused_imports)
        # The second batch (rows 1024 to 2047) was refused in every attempt, and each attempt says so
        # with the host's own text, never taking the other thread's success for its own.
        assert outcomes == [f"[copyDataframeToOrmix] error copying data to ORMIX: p: value not valid in attempt {k} "
                            f"(error 106) (rows 1024 to 2047)" for k in range(ATTEMPTS)]
    finally:
        guest.clear_identifier_info_map()
        del guest


def test_a_failed_procedure_run_raises_although_another_object_keeps_calling(open_api):
    owner = open_api(model())
    guest = ormixpy_cpp.OrmixAPI("", "", False)
    try:
        guest.walk_model(0, "ExposedIdentifiers")
        stop = threading.Event()
        outcomes = []

        def failed_runs():
            try:
                for _ in range(5):
                    try:
                        owner.run_procedure("GivesUp")
                        outcomes.append("no error")
                    except ormixpy_cpp.OrmixException as e:
                        outcomes.append(e.args)
            finally:
                stop.set()

        run_threads(keep_calling(guest, stop), failed_runs)
        # Calls made while the run sleeps leave its error alone. A call that lands in the instant
        # between the run's end and the run's return overwrites it in the host: the run then still
        # fails with its code and says what happened.
        overwritten = ("Error code: 110, message: The procedure run failed, but its error was overwritten by a "
                       "host call made on another thread as the run ended", 110)
        assert all(o in (("Error code: 110, message: GivesUp gave up", 110), overwritten) for o in outcomes), outcomes
        assert len(outcomes) == 5
    finally:
        guest.clear_identifier_info_map()
        del guest
